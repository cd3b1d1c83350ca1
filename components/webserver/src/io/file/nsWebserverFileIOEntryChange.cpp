// Creating, removing, copying and moving a file entry's file, and the
// deletion markers that stand for a removal in a storage that must not be
// changed. Each change that succeeds is made durable at once: the directory
// that gained or lost a name is synchronised to disk. A sync that fails
// fails the change, and the step it was to make durable is undone where it
// can be.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

#include "Log4Sequence.h"
#include "io/entry/CopyThroughPut.h"
#include "io/file/ConfinedPath.h"
#include "io/file/DeletionMarkers.h"
#include "io/file/DirectorySync.h"
#include "io/file/FolderBeneath.h"
#include "io/file/FolderChain.h"
#include "io/file/ReservedNames.h"
#include "io/file/ShownBelow.h"
#include "io/file/Transfer.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/transaction/CommitUndo.h"
#include "nsDebug.h"
#include "vemto/NSPRErrors.h"
#include "vemto/TreeRemoval.h"

namespace {

constexpr uint32_t kDirectoryPermissions = 0755;
constexpr uint32_t kFilePermissions = 0644;
// Delegates lead from a path to the entry that takes its writes: a chain
// of a few at most. A longer one is a cycle.
constexpr int kMaxDelegateHops = 8;

// Tells the storage over `aBase` that it may hold deletion markers now.
void NoteMarkersIn(nsIFile* aBase) {
  nsAutoCString root;
  if (!aBase || NS_FAILED(aBase->GetNativePath(root))) return;
  while (root.Length() > 1 && root.Last() == '/') root.SetLength(root.Length() - 1);
  vemto::webserver::DeletionMarkers::NoteMarkerMade(root);
}

// Clients can neither make nor reach a marker's name: a file made with one
// is a marker.
void NoteIfMarker(nsIFile* aFile, nsIFile* aBase) {
  nsAutoString name;
  if (NS_SUCCEEDED(aFile->GetLeafName(name)) &&
      StringEndsWith(name, nsDependentString(vemto::webserver::kDeletionMarkerSuffix))) {
    NoteMarkersIn(aBase);
  }
}

}  // namespace

using vemto::webserver::CommitUndo;
using vemto::webserver::kDeletionMarkerSuffix;
using vemto::webserver::SetAside;
using vemto::webserver::SyncParentOf;
using vemto::webserver::Transfer;
using vemto::webserver::TransferKind;

nsresult nsWebserverFileIOEntry::CheckConfined() const {
  return vemto::webserver::CheckConfined(mBaseDirectory, mFile);
}

void nsWebserverFileIOEntry::MarkChanged(bool aExists) {
  mExists = aExists;
  mInfoStale = true;
  // What the storage kept open of the file that was here goes, so that a
  // removed or replaced file frees its room on the disk at once.
  if (const std::shared_ptr<vemto::webserver::OpenFiles> openFiles = mOpenFiles.lock();
      openFiles && mIdentity) {
    openFiles->Forget(*mIdentity);
  }
  mIdentity.reset();
}

nsWebserverFileIOEntry* nsWebserverFileIOEntry::FromEntry(nsIWebserverIOEntry* aEntry) {
  nsCOMPtr<nsWebserverIOEntryBase> base = do_QueryInterface(aEntry);
  uint64_t typeId = 0;
  if (!base || NS_FAILED(base->GetTypeId(&typeId)) || typeId != kTypeId) return nullptr;
  return static_cast<nsWebserverFileIOEntry*>(base.get());
}

nsresult nsWebserverFileIOEntry::ResolveDestination(nsIWebserverIOEntry* aDestination,
                                                    nsCOMPtr<nsIWebserverIOEntry>& aResolved,
                                                    RefPtr<nsWebserverFileIOEntry>& aFileEntry) {
  NS_ENSURE_ARG_POINTER(aDestination);
  nsCOMPtr<nsIWebserverIOEntry> current = aDestination;
  for (int hop = 0; hop < kMaxDelegateHops; ++hop) {
    nsCOMPtr<nsIWebserverIOEntry> delegate;
    if (NS_SUCCEEDED(current->GetDelegateEntry(getter_AddRefs(delegate))) && delegate) {
      current = delegate;
      continue;
    }
    uint64_t typeId = 0;
    nsresult rv = current->GetTypeId(&typeId);
    NS_ENSURE_SUCCESS(rv, rv);
    aFileEntry = nullptr;
    if (typeId == kTypeId) {
      nsWebserverFileIOEntry* ioEntry = FromEntry(current);
      NS_ENSURE_TRUE(ioEntry, NS_ERROR_UNEXPECTED);
      // A storage that must not change, with nowhere else to put the change.
      if (!ioEntry->mWritable) return NS_ERROR_FILE_ACCESS_DENIED;
      aFileEntry = ioEntry;
    }
    aResolved = current;
    return NS_OK;
  }
  // A chain of delegates longer than any storage builds: a loop.
  NS_WARNING("too many delegate entries");
  return NS_ERROR_UNEXPECTED;
}

nsresult nsWebserverFileIOEntry::MakeParents() {
  // Each made in the one made before, the first in its parent reached from
  // the storage's root: a folder swapped for a link meanwhile is refused,
  // never made through.
  vemto::webserver::FolderChain chain;
  const nsCString root = RootPath();
  for (const nsCOMPtr<nsIFile>& directory : mParentsToMake) {
    nsAutoCString path;
    nsresult rv = directory->GetNativePath(path);
    NS_ENSURE_SUCCESS(rv, rv);
    struct stat made {};
    rv = chain.MakeBelow(root, path, kDirectoryPermissions, made);
    if (rv == NS_ERROR_FILE_ALREADY_EXISTS) continue;  // made by another meanwhile
    if (NS_FAILED(rv)) {
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_WARN(logger, "Could not make the directory %s for a write (0x%08x)", path.get(),
                unsigned(rv));
      return rv;
    }
    if (CommitUndo* const undo = CommitUndo::InUse()) undo->MadeFolder(root, path, made);
  }
  mParentsToMake.clear();
  return NS_OK;
}

nsCString nsWebserverFileIOEntry::RootPath() const {
  nsAutoCString root;
  if (!mBaseDirectory || NS_FAILED(mBaseDirectory->GetNativePath(root))) return nsCString();
  while (root.Length() > 1 && root.Last() == '/') root.SetLength(root.Length() - 1);
  return nsCString(root);
}

void nsWebserverFileIOEntry::NoteMadeFolder(nsIFile* aFolder) const {
  CommitUndo* const undo = CommitUndo::InUse();
  if (!undo) return;
  nsAutoCString path;
  struct stat made {};
  if (NS_FAILED(aFolder->GetNativePath(path)) || ::lstat(path.get(), &made) != 0) {
    undo->MadeUnknown();
    return;
  }
  undo->MadeFolder(RootPath(), path, made);
}

void nsWebserverFileIOEntry::NotePlaced(std::unique_ptr<SetAside>& aReplaced, nsIFile* aTakenMarker,
                                        nsIFile* aSource) {
  CommitUndo* const undo = CommitUndo::InUse();
  if (!undo) return;
  const nsCString root = RootPath();
  nsAutoCString path;
  struct stat placed {};
  if (NS_FAILED(mFile->GetNativePath(path)) || ::lstat(path.get(), &placed) != 0) {
    undo->MadeUnknown();
  }
  // Identity unknown: nothing there is taken for this commit's.
  nsAutoCString source;
  if (aSource) (void)aSource->GetNativePath(source);
  undo->PlacedFile(root, path, placed, std::move(aReplaced), source);
  nsAutoCString marker;
  if (aTakenMarker && NS_SUCCEEDED(aTakenMarker->GetNativePath(marker))) {
    undo->TookMarker(root, marker);
  }
}

nsresult nsWebserverFileIOEntry::RemoveDeletionMarker(nsCOMPtr<nsIFile>* aRemoved) {
  if (aRemoved) *aRemoved = nullptr;
  nsCOMPtr<nsIFile> marker;
  nsresult rv = LengthenedName(mFile, nsDependentString(kDeletionMarkerSuffix), marker);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!marker) return NS_OK;  // the root has no name to hide
  const nsCString root = RootPath();
  nsAutoCString path;
  rv = marker->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string_view folderPath;
  std::string_view leafView;
  NS_ENSURE_TRUE(vemto::webserver::SplitLeaf(std::string_view(path.get(), path.Length()),
                                             folderPath, leafView),
                 NS_ERROR_FILE_UNRECOGNIZED_PATH);
  // In its folder reached from the storage's root with no link followed:
  // a folder swapped for a link meanwhile is refused, never removed through.
  const std::string_view rootView(root.get(), root.Length());
  const int rootFolder = vemto::webserver::OpenStorageRoot(rootView);
  if (rootFolder < 0) return vemto::NSResultFromErrno(errno);
  const int folder = vemto::webserver::OpenStorageFolder(rootFolder, rootView, folderPath);
  const int error = errno;
  ::close(rootFolder);
  if (folder < 0) {
    if (error == ENOENT) return NS_OK;  // no folder, no marker
    return error == ELOOP || error == EXDEV ? NS_ERROR_FILE_ACCESS_DENIED
                                            : vemto::NSResultFromErrno(error);
  }
  const std::string leaf(leafView);
  struct stat status {};
  if (::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    const int missing = errno;
    ::close(folder);
    // A name past the file system's limit cannot be there either.
    return missing == ENOENT || missing == ENAMETOOLONG ? NS_OK : vemto::NSResultFromErrno(missing);
  }
  rv = vemto::RemoveEntryAt(folder, leaf.c_str());
  if (NS_SUCCEEDED(rv)) {
    if (aRemoved) *aRemoved = marker;
    rv = vemto::webserver::SyncDescriptor(folder);
  }
  ::close(folder);
  return rv;
}

nsresult nsWebserverFileIOEntry::MakeDeletionMarker(bool* aMade) {
  if (aMade) *aMade = false;
  bool isDirectory = false;
  nsresult rv = GetIsDirectory(&isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = isDirectory ? mDeletedMarker->Mkcol() : mDeletedMarker->CreateFile();
  // A marker left by an earlier removal hides the path already.
  if (rv == NS_ERROR_FILE_ALREADY_EXISTS) return NS_OK;
  if (aMade) *aMade = NS_SUCCEEDED(rv);
  return rv;
}

void nsWebserverFileIOEntry::TakeBackDeletionMarker(bool aMade) {
  if (aMade && NS_FAILED(mDeletedMarker->Delete())) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_WARN(logger, "Could not take back the deletion marker of %s after a failed change",
              NS_ConvertUTF16toUTF8(mPath).get());
  }
}

nsresult nsWebserverFileIOEntry::CheckMarkerFits() const {
  nsWebserverFileIOEntry* marker = mDeletedMarker ? FromEntry(mDeletedMarker) : nullptr;
  if (!marker) return NS_OK;
  nsAutoCString name;
  nsresult rv = marker->mFile->GetNativeLeafName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  return name.Length() > NAME_MAX ? NS_ERROR_FILE_NAME_TOO_LONG : NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Delete() {
  nsresult rv = CheckMarkerFits();
  if (NS_FAILED(rv)) return rv;
  if (mWritable) {
    rv = CheckConfined();
    if (NS_FAILED(rv)) return rv;
    // A storage below holds the path too: the marker comes first, so that
    // a removal cut short leaves this file showing, as before; a removal
    // that fails takes it back.
    bool madeMarker = false;
    if (mDeletedMarker) {
      rv = MakeDeletionMarker(&madeMarker);
      if (NS_FAILED(rv)) return rv;
    }
    // It goes out of its place whole, by one rename that needs no room,
    // before its contents go: cut short, it is there whole or gone, and a
    // removal that cannot be made durable is undone. What cannot go at all
    // (another mount in it) comes back, and the answer says so.
    rv = vemto::webserver::SetAside::TakeAway(mTemporaryDirectory, mFile, true);
    if (NS_FAILED(rv)) {
      TakeBackDeletionMarker(madeMarker);
      return rv;
    }
    MarkChanged(false);
    return NS_OK;
  }
  if (!mDeletedMarker) return NS_ERROR_FAILURE;
  // The file stays; the marker hides it.
  rv = MakeDeletionMarker();
  if (NS_SUCCEEDED(rv)) MarkChanged(false);
  return rv;
}

nsresult nsWebserverFileIOEntry::RemoveSettingAside(
    std::unique_ptr<vemto::webserver::SetAside>& aHeld, bool aReplaced) {
  aHeld = nullptr;
  if (!mWritable || !aReplaced) return Delete();
  nsresult rv = CheckMarkerFits();
  if (NS_SUCCEEDED(rv)) rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  bool madeMarker = false;
  if (mDeletedMarker) {
    rv = MakeDeletionMarker(&madeMarker);
    if (NS_FAILED(rv)) return rv;
  }
  // Refused before the destination changes when the set-aside cannot be
  // recorded: the old one must be there to put back should the change be
  // cut short.
  rv = vemto::webserver::SetAside::Make(mTemporaryDirectory, mFile, aHeld);
  if (rv == NS_ERROR_NOT_INITIALIZED) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_WARN(logger, "Refused to replace %s: its storage has no temporary directory",
              NS_ConvertUTF16toUTF8(mPath).get());
    rv = NS_ERROR_FAILURE;
  }
  if (NS_FAILED(rv)) {
    TakeBackDeletionMarker(madeMarker);
    return rv;
  }
  MarkChanged(false);
  return NS_OK;
}

nsresult nsWebserverFileIOEntry::MakeDirectoryByPath() {
  nsresult rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = MakeParents();
  if (NS_FAILED(rv)) return rv;
  rv = mFile->Create(nsIFile::DIRECTORY_TYPE, kDirectoryPermissions);
  if (NS_FAILED(rv)) return rv;  // an existing directory among them
  rv = SyncParentOf(mFile);
  if (NS_FAILED(rv)) (void)mFile->Remove(false);
  return rv;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Mkcol() {
  // A storage that must not change takes the directory in its delegate's.
  if (!mWritable) return mDelegate ? mDelegate->Mkcol() : NS_ERROR_FILE_ACCESS_DENIED;
  nsAutoCString path;
  nsresult rv = mFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // A marker of the path stays: it keeps what the storages below hold
  // there out of the new directory.
  vemto::webserver::FolderChain* chain = vemto::webserver::FolderChain::InUse();
  const nsCString root = RootPath();
  std::string_view below;
  if (chain && mParentsToMake.empty() &&
      vemto::webserver::PathBelow(std::string_view(root.get(), root.Length()),
                                  std::string_view(path.get(), path.Length()), below)) {
    // Relative to the folder made just before, or to its parent reached
    // from the storage's root: no link followed at any level.
    struct stat made {};
    rv = chain->MakeBelow(root, path, kDirectoryPermissions, made);
    if (NS_FAILED(rv)) return rv;
    if (CommitUndo* const undo = CommitUndo::InUse()) undo->MadeFolder(root, path, made);
  } else {
    if (chain) chain->Release();
    rv = MakeDirectoryByPath();
    if (NS_FAILED(rv)) return rv;
    NoteMadeFolder(mFile);
  }
  NoteIfMarker(mFile, mBaseDirectory);
  MarkChanged(true);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::CreateFile() {
  if (!mWritable) {
    if (!mDeletedMarker || !mDelegate) return NS_ERROR_FAILURE;
    return mDelegate->CreateFile();
  }
  nsresult rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = MakeParents();
  if (NS_FAILED(rv)) return rv;
  rv = RemoveDeletionMarker();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mFile->Create(nsIFile::NORMAL_FILE_TYPE, kFilePermissions);
  if (NS_FAILED(rv)) return rv;
  rv = SyncParentOf(mFile);
  if (NS_FAILED(rv)) {
    (void)mFile->Remove(false);
    return rv;
  }
  NoteIfMarker(mFile, mBaseDirectory);
  MarkChanged(true);
  return NS_OK;
}

nsresult nsWebserverFileIOEntry::CopyOnto(nsWebserverFileIOEntry* aTarget,
                                          std::unique_ptr<SetAside>& aReplaced) {
  nsresult rv = aTarget->CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = aTarget->MakeParents();
  if (NS_FAILED(rv)) return rv;
  rv = Transfer(mFile, aTarget->mFile, TransferKind::kCopy, aTarget->mBaseDirectory,
                aTarget->mTemporaryDirectory, aReplaced);
  NS_ENSURE_SUCCESS(rv, rv);
  aTarget->MarkChanged(true);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Copy(nsIWebserverIOEntry* aDestination) {
  nsCOMPtr<nsIWebserverIOEntry> target;
  RefPtr<nsWebserverFileIOEntry> fileTarget;
  nsresult rv = ResolveDestination(aDestination, target, fileTarget);
  if (NS_FAILED(rv)) return rv;
  if (!fileTarget) {
    return vemto::webserver::CopyThroughPut(static_cast<nsWebserverIOEntryBase*>(this), target);
  }
  std::unique_ptr<SetAside> replaced;
  rv = CopyOnto(fileTarget, replaced);
  if (NS_FAILED(rv) || !mShownBelow) return rv;
  // The copy shows what the tree shows here: the storage below's members
  // too. Short of one of them, it is taken back whole.
  std::vector<nsCOMPtr<nsIFile>> made;
  rv = vemto::webserver::CopyShownBelow(mShownBelow, mFile, fileTarget->mFile,
                                        fileTarget->mBaseDirectory, fileTarget->mTemporaryDirectory,
                                        made);
  if (NS_FAILED(rv)) {
    if (NS_SUCCEEDED(vemto::webserver::WithdrawCopy(fileTarget->mFile,
                                                    fileTarget->mTemporaryDirectory, replaced))) {
      fileTarget->MarkChanged(false);
    }
  }
  return rv;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Move(nsIWebserverIOEntry* aDestination) {
  if (!mWritable) {
    if (!mDeletedMarker) return NS_ERROR_FAILURE;
    nsresult rv = CheckMarkerFits();
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIWebserverIOEntry> target;
    RefPtr<nsWebserverFileIOEntry> fileTarget;
    rv = ResolveDestination(aDestination, target, fileTarget);
    if (NS_FAILED(rv)) return rv;
    if (!fileTarget) {
      rv = vemto::webserver::CopyThroughPut(static_cast<nsWebserverIOEntryBase*>(this), target);
      return NS_SUCCEEDED(rv) ? MakeDeletionMarker() : rv;
    }
    // The file stays where it is, hidden by its new marker. The copy comes
    // first and can still be taken back until the marker is made: cut
    // short, the path shows at both ends, never at neither.
    std::unique_ptr<SetAside> replaced;
    rv = CopyOnto(fileTarget, replaced);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = MakeDeletionMarker();
    if (NS_FAILED(rv)) {
      if (NS_SUCCEEDED(vemto::webserver::WithdrawCopy(fileTarget->mFile,
                                                      fileTarget->mTemporaryDirectory, replaced))) {
        fileTarget->MarkChanged(false);
      }
      return rv;
    }
    return NS_OK;
  }

  nsCOMPtr<nsIWebserverIOEntry> target;
  RefPtr<nsWebserverFileIOEntry> fileTarget;
  nsresult rv = ResolveDestination(aDestination, target, fileTarget);
  if (NS_FAILED(rv)) return rv;
  if (!fileTarget) {
    // Not a file of a storage: a whole commit cannot take it back.
    if (CommitUndo* const undo = CommitUndo::InUse()) undo->MadeUnknown();
    rv = Copy(target);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Delete();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  rv = CheckMarkerFits();
  if (NS_SUCCEEDED(rv)) rv = CheckConfined();
  if (NS_SUCCEEDED(rv)) rv = fileTarget->CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = fileTarget->MakeParents();
  if (NS_FAILED(rv)) return rv;
  // A directory whose members a storage below shows as well takes copies
  // of them first: the tree shows it as before, and it moves whole. A
  // move that fails takes the copies back.
  std::vector<nsCOMPtr<nsIFile>> copiedUp;
  if (mShownBelow) {
    rv = vemto::webserver::CopyShownBelow(mShownBelow, mFile, mFile, mBaseDirectory,
                                          mTemporaryDirectory, copiedUp);
    if (NS_FAILED(rv)) {
      vemto::webserver::TakeBackShownBelow(mTemporaryDirectory, copiedUp);
      return rv;
    }
  }
  // The source path would show a storage's copy below: its marker first,
  // which leaves this file showing while it is here, and is taken back
  // when the move fails.
  bool madeMarker = false;
  if (mDeletedMarker) {
    rv = MakeDeletionMarker(&madeMarker);
    if (NS_FAILED(rv)) {
      vemto::webserver::TakeBackShownBelow(mTemporaryDirectory, copiedUp);
      return rv;
    }
  }
  // An existing file at the destination is replaced.
  std::unique_ptr<SetAside> replaced;
  rv = Transfer(mFile, fileTarget->mFile, TransferKind::kMove, fileTarget->mBaseDirectory,
                fileTarget->mTemporaryDirectory, replaced);
  if (NS_FAILED(rv)) {
    TakeBackDeletionMarker(madeMarker);
    vemto::webserver::TakeBackShownBelow(mTemporaryDirectory, copiedUp);
    return rv;
  }
  // A directory moved over a deleted path keeps its marker, as a directory
  // made there does: it brings its own contents only. A file's marker goes
  // once the file is in place, where it shows whatever the marker says: a
  // marker that stays hides nothing more.
  bool isDirectory = false;
  nsCOMPtr<nsIFile> takenMarker;
  if (NS_SUCCEEDED(fileTarget->mFile->IsDirectory(&isDirectory)) && !isDirectory) {
    (void)fileTarget->RemoveDeletionMarker(&takenMarker);
  }
  // A whole commit keeps what was replaced until it is decided.
  fileTarget->NotePlaced(replaced, takenMarker, mFile);
  // A directory moved from another storage may bring markers along.
  bool sameStorage = false;
  if (NS_FAILED(mBaseDirectory->Equals(fileTarget->mBaseDirectory, &sameStorage)) || !sameStorage) {
    NoteMarkersIn(fileTarget->mBaseDirectory);
  }
  MarkChanged(false);
  fileTarget->MarkChanged(true);
  return NS_OK;
}

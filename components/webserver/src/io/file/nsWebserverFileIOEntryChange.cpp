// Creating, removing, copying and moving a file entry's file, and the
// deletion markers that stand for a removal in a storage that must not be
// changed. Each change that succeeds is made durable at once: the directory
// that gained or lost a name is synchronised to disk. A sync that fails
// fails the change, and the step it was to make durable is undone where it
// can be.
#include <stdio.h>

#include <cerrno>

#include "Log4Sequence.h"
#include "io/entry/CopyThroughPut.h"
#include "io/file/ConfinedPath.h"
#include "io/file/DeletionMarkers.h"
#include "io/file/DirectorySync.h"
#include "io/file/ReservedNames.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "nsDebug.h"
#include "vemto/NSPRErrors.h"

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

using vemto::webserver::kDeletionMarkerSuffix;
using vemto::webserver::SyncDirectory;
using vemto::webserver::SyncParentOf;
using vemto::webserver::SyncTree;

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
  for (const nsCOMPtr<nsIFile>& directory : mParentsToMake) {
    nsresult rv = directory->Create(nsIFile::DIRECTORY_TYPE, kDirectoryPermissions);
    if (NS_FAILED(rv) && rv != NS_ERROR_FILE_ALREADY_EXISTS) {
      nsAutoCString path;
      (void)directory->GetNativePath(path);
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_WARN(logger, "Could not make the directory %s for a write (0x%08x)", path.get(),
                unsigned(rv));
      return rv;
    }
    rv = SyncParentOf(directory);
    if (NS_FAILED(rv)) {
      (void)directory->Remove(false);
      return rv;
    }
  }
  mParentsToMake.clear();
  return NS_OK;
}

nsresult nsWebserverFileIOEntry::RemoveDeletionMarker() {
  nsCOMPtr<nsIFile> marker;
  nsresult rv = LengthenedName(mFile, nsDependentString(kDeletionMarkerSuffix), marker);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!marker) return NS_OK;  // the root has no name to hide
  bool exists = false;
  rv = marker->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return NS_OK;
  rv = marker->Remove(true);
  NS_ENSURE_SUCCESS(rv, rv);
  return SyncParentOf(marker);
}

nsresult nsWebserverFileIOEntry::MakeDeletionMarker() {
  bool isDirectory = false;
  nsresult rv = GetIsDirectory(&isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = isDirectory ? mDeletedMarker->Mkcol() : mDeletedMarker->CreateFile();
  // A marker left by an earlier removal hides the path already.
  return rv == NS_ERROR_FILE_ALREADY_EXISTS ? NS_OK : rv;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Delete() {
  if (mWritable) {
    nsresult rv = CheckConfined();
    if (NS_FAILED(rv)) return rv;
    // A storage below holds the path too: the marker comes first, so that
    // a removal that then fails leaves this file showing, as before.
    if (mDeletedMarker) {
      rv = MakeDeletionMarker();
      if (NS_FAILED(rv)) return rv;
    }
    // It goes out of its place whole, by one rename that needs no room,
    // before its contents go: cut short, it is there whole or gone, and a
    // removal that cannot be made durable is undone.
    rv = vemto::webserver::SetAside::TakeAway(mTemporaryDirectory, mFile);
    if (NS_SUCCEEDED(rv)) MarkChanged(false);
    return rv;
  }
  if (!mDeletedMarker) return NS_ERROR_FAILURE;
  // The file stays; the marker hides it.
  nsresult rv = MakeDeletionMarker();
  MarkChanged(false);
  return rv;
}

nsresult nsWebserverFileIOEntry::RemoveSettingAside(
    std::unique_ptr<vemto::webserver::SetAside>& aHeld, bool aReplaced) {
  aHeld = nullptr;
  if (!mWritable || !aReplaced) return Delete();
  nsresult rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  if (mDeletedMarker) {
    rv = MakeDeletionMarker();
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
    return NS_ERROR_FAILURE;
  }
  if (NS_FAILED(rv)) return rv;
  MarkChanged(false);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Mkcol() {
  // A storage that must not change takes the directory in its delegate's.
  if (!mWritable) return mDelegate ? mDelegate->Mkcol() : NS_ERROR_FILE_ACCESS_DENIED;
  nsresult rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = MakeParents();
  if (NS_FAILED(rv)) return rv;
  // A marker of the path stays: it keeps what the storages below hold
  // there out of the new directory.
  rv = mFile->Create(nsIFile::DIRECTORY_TYPE, kDirectoryPermissions);
  if (NS_FAILED(rv)) return rv;  // an existing directory among them
  rv = SyncParentOf(mFile);
  if (NS_FAILED(rv)) {
    (void)mFile->Remove(false);
    return rv;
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

namespace {

enum class TransferKind { kCopy, kMove };

// The path of `aName` in `aParent`, for the system's own calls.
nsresult ChildNativePath(nsIFile* aParent, const nsAString& aName, nsACString& aPath) {
  nsCOMPtr<nsIFile> child;
  nsresult rv = aParent->Clone(getter_AddRefs(child));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = child->Append(aName);
  NS_ENSURE_SUCCESS(rv, rv);
  return child->GetNativePath(aPath);
}

nsresult Rename(const nsACString& aFrom, const nsACString& aTo) {
  return ::rename(PromiseFlatCString(aFrom).get(), PromiseFlatCString(aTo).get()) == 0
             ? NS_OK
             : vemto::NSResultFromErrno(errno);
}

// Renames `aFrom` to `aTo` in `aTargetParent` and makes that durable; a
// rename that cannot be made durable is undone, so the step fails whole.
nsresult RenameDurably(const nsACString& aFrom, const nsACString& aTo, nsIFile* aTargetParent) {
  nsresult rv = Rename(aFrom, aTo);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SyncDirectory(aTargetParent);
  if (NS_FAILED(rv)) (void)Rename(aTo, aFrom);
  return rv;
}

// A file or directory copied onto its destination is there whole or not
// at all, even if the device loses power meanwhile: it is copied to a
// hidden sibling of the destination with a name of its own, which listings
// skip, requests cannot reach, and the next start-up removes if a crash
// left it behind; synced file by file, it is renamed into place, and the
// folder that holds it is synced before the copy is done.
nsresult CopyIntoPlace(nsIFile* aSource, nsIFile* aTargetParent, const nsAString& aTargetName) {
  nsCOMPtr<nsIFile> target;
  nsresult rv = aTargetParent->Clone(getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = target->Append(aTargetName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> partial;
  rv = vemto::webserver::SetAside::NewHiddenSibling(target, "copy", getter_AddRefs(partial));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString partialName;
  nsAutoCString partialPath;
  nsAutoCString to;
  rv = partial->GetLeafName(partialName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = partial->GetNativePath(partialPath);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = target->GetNativePath(to);
  NS_ENSURE_SUCCESS(rv, rv);

  rv = aSource->CopyTo(aTargetParent, partialName);
  if (NS_SUCCEEDED(rv)) rv = SyncTree(partial);
  if (NS_SUCCEEDED(rv)) rv = SyncDirectory(aTargetParent);
  if (NS_SUCCEEDED(rv)) rv = RenameDurably(partialPath, to, aTargetParent);
  if (NS_FAILED(rv)) (void)partial->Remove(true);
  return rv;
}

// A file or directory moved onto its destination: its bytes reach the
// disk first, then one rename puts them in place. From another file system
// it is copied into place (above), whole and durable, and only then does
// the source go, out of its place by one rename first. A staged directory
// was synced as it was copied.
// `aSyncSource`: the source's folder is synced too, after the destination's.
// A move whose syncs fail is undone.
nsresult MoveIntoPlace(nsIFile* aSource, nsIFile* aTargetParent, const nsAString& aTargetName,
                       nsIFile* aTemporaryDirectory, bool aSyncSource) {
  bool isFile = false;
  if (NS_SUCCEEDED(aSource->IsFile(&isFile)) && isFile) {
    nsresult rv = SyncTree(aSource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsAutoCString from;
  nsAutoCString to;
  nsresult rv = aSource->GetNativePath(from);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ChildNativePath(aTargetParent, aTargetName, to);
  NS_ENSURE_SUCCESS(rv, rv);
  if (::rename(from.get(), to.get()) == 0) {
    // The whole move; undone when it cannot be made durable.
    rv = SyncDirectory(aTargetParent);
    if (NS_SUCCEEDED(rv) && aSyncSource) rv = SyncParentOf(aSource);
    if (NS_FAILED(rv) && NS_SUCCEEDED(Rename(to, from))) (void)SyncDirectory(aTargetParent);
    return rv;
  }
  // Any other failure is the file object's to tell in its own words.
  if (errno != EXDEV) return aSource->MoveTo(aTargetParent, aTargetName);
  rv = CopyIntoPlace(aSource, aTargetParent, aTargetName);
  NS_ENSURE_SUCCESS(rv, rv);
  // The source goes, durably; the destination is whole on its disk now.
  rv = vemto::webserver::SetAside::TakeAway(aTemporaryDirectory, aSource);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return NS_OK;
  if (NS_FAILED(rv)) {
    // The source stays (TakeAway undid itself): the copy goes again.
    nsCOMPtr<nsIFile> target;
    if (NS_SUCCEEDED(aTargetParent->Clone(getter_AddRefs(target))) &&
        NS_SUCCEEDED(target->Append(aTargetName))) {
      (void)vemto::webserver::SetAside::TakeAway(aTemporaryDirectory, target);
    }
  }
  return rv;
}

bool IsIn(nsIFile* aFile, nsIFile* aDirectory) {
  nsCOMPtr<nsIFile> parent;
  bool same = false;
  return aDirectory && NS_SUCCEEDED(aFile->GetParent(getter_AddRefs(parent))) && parent &&
         NS_SUCCEEDED(parent->Equals(aDirectory, &same)) && same;
}

// Copies or moves `aSource` (directories with their contents) to the place
// `aTarget` names, and makes the change durable: the target and its folder
// are synced, then the source folder after a move; a sync that fails undoes
// the change. `aTemporaryDirectory` is the target storage's.
nsresult Transfer(nsIFile* aSource, nsIFile* aTarget, TransferKind aHow,
                  nsIFile* aTemporaryDirectory) {
  nsAutoString targetName;
  nsresult rv = aTarget->GetLeafName(targetName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> targetParent;
  rv = aTarget->GetParent(getter_AddRefs(targetParent));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(targetParent, NS_ERROR_FAILURE);
  // The file object names the new place after a move; the entry keeps its own.
  nsCOMPtr<nsIFile> source;
  rv = aSource->Clone(getter_AddRefs(source));
  NS_ENSURE_SUCCESS(rv, rv);
  if (aHow == TransferKind::kCopy && IsIn(aTarget, aTemporaryDirectory)) {
    // A staging file or directory: every file of it is on the disk before
    // the change that stages it is answered, and one rename moves it. Its
    // name in the temporary directory needs no sync: start-up removes
    // staging files.
    rv = source->CopyTo(targetParent, targetName);
    if (NS_SUCCEEDED(rv)) rv = SyncTree(aTarget);
    if (NS_FAILED(rv)) (void)aTarget->Remove(true);
    return rv;
  }
  if (aHow == TransferKind::kCopy) return CopyIntoPlace(source, targetParent, targetName);
  // A staging file's old name may come back after a crash: start-up
  // removes staging files, so its folder is not worth a sync.
  return MoveIntoPlace(source, targetParent, targetName, aTemporaryDirectory,
                       !IsIn(aSource, aTemporaryDirectory));
}

}  // namespace

NS_IMETHODIMP nsWebserverFileIOEntry::Copy(nsIWebserverIOEntry* aDestination) {
  nsCOMPtr<nsIWebserverIOEntry> target;
  RefPtr<nsWebserverFileIOEntry> fileTarget;
  nsresult rv = ResolveDestination(aDestination, target, fileTarget);
  if (NS_FAILED(rv)) return rv;
  if (!fileTarget) {
    return vemto::webserver::CopyThroughPut(static_cast<nsWebserverIOEntryBase*>(this), target);
  }

  rv = fileTarget->CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = fileTarget->MakeParents();
  if (NS_FAILED(rv)) return rv;
  rv = Transfer(mFile, fileTarget->mFile, TransferKind::kCopy, fileTarget->mTemporaryDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  fileTarget->MarkChanged(true);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Move(nsIWebserverIOEntry* aDestination) {
  if (!mWritable) {
    if (!mDeletedMarker) return NS_ERROR_FAILURE;
    // The file stays where it is, hidden by its new marker.
    nsresult rv = Copy(aDestination);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = MakeDeletionMarker();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  nsCOMPtr<nsIWebserverIOEntry> target;
  RefPtr<nsWebserverFileIOEntry> fileTarget;
  nsresult rv = ResolveDestination(aDestination, target, fileTarget);
  if (NS_FAILED(rv)) return rv;
  if (!fileTarget) {
    rv = Copy(target);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Delete();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = fileTarget->CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = fileTarget->MakeParents();
  if (NS_FAILED(rv)) return rv;
  // A directory moved over a deleted path keeps its marker, as a directory
  // made there does: it brings its own contents only.
  bool isDirectory = false;
  rv = GetIsDirectory(&isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!isDirectory) {
    rv = fileTarget->RemoveDeletionMarker();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The source path would show a storage's copy below: its marker first.
  if (mDeletedMarker) {
    rv = MakeDeletionMarker();
    if (NS_FAILED(rv)) return rv;
  }
  // An existing file at the destination is replaced.
  rv = Transfer(mFile, fileTarget->mFile, TransferKind::kMove, fileTarget->mTemporaryDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  // A directory moved from another storage may bring markers along.
  bool sameStorage = false;
  if (NS_FAILED(mBaseDirectory->Equals(fileTarget->mBaseDirectory, &sameStorage)) || !sameStorage) {
    NoteMarkersIn(fileTarget->mBaseDirectory);
  }
  MarkChanged(false);
  fileTarget->MarkChanged(true);
  return NS_OK;
}

#include "io/file/Transfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "io/file/DirectorySync.h"
#include "io/file/FolderBeneath.h"
#include "io/transaction/CommitUndo.h"
#include "nsLocalFile.h"
#include "nsString.h"
#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

namespace {

// The path of `aName` in `aParent`, for the system's own calls.
nsresult ChildNativePath(nsIFile* aParent, const nsAString& aName, nsACString& aPath) {
  nsCOMPtr<nsIFile> child;
  nsresult rv = aParent->Clone(getter_AddRefs(child));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = child->Append(aName);
  NS_ENSURE_SUCCESS(rv, rv);
  return child->GetNativePath(aPath);
}

// A rename refused because its two ends lie on two mounts: the transfer
// copies instead.
constexpr nsresult kOtherMount = NS_ERROR_FILE_COPY_OR_MOVE_FAILED;

// Whether `aPath` and the folder `aFolder` are on two devices, which no
// rename crosses: then nothing is kept aside for a rename bound to fail.
// Two mounts of one device show as one: their rename fails when tried.
bool OnTwoDevices(const struct stat& aPath, const nsCString& aFolder) {
  struct stat folder;
  return ::stat(aFolder.get(), &folder) == 0 && aPath.st_dev != folder.st_dev;
}

// The folder `aParent` (a native path) of the storage whose root is
// `aRoot`, open, reached from the root with no link followed (but one the
// storage holds to a folder of its own): a folder a local process swapped
// for a link meanwhile is refused, never entered. -1 with errno set.
int OpenTargetFolder(nsIFile* aRoot, const nsCString& aParent) {
  nsAutoCString root;
  if (NS_FAILED(aRoot->GetNativePath(root))) {
    errno = EINVAL;
    return -1;
  }
  while (root.Length() > 1 && root.Last() == '/') root.SetLength(root.Length() - 1);
  const std::string_view rootView(root.get(), root.Length());
  const int rootFolder = OpenStorageRoot(rootView);
  if (rootFolder < 0) return -1;
  const int folder =
      OpenStorageFolder(rootFolder, rootView, std::string_view(aParent.get(), aParent.Length()));
  const int error = errno;
  ::close(rootFolder);
  errno = error;
  return folder;
}

// Why the target's folder could not be opened: a link on the way is
// refused as the storage's own answer.
nsresult RefusedFolder(int aError) {
  return aError == ELOOP || aError == EXDEV ? NS_ERROR_FILE_ACCESS_DENIED
                                            : vemto::NSResultFromErrno(aError);
}

// The one way anything is put in place of what a path holds: what is there
// is kept first (see SetAside::Keep), then `aFrom` is renamed onto `aTo`
// and the folder `aTargetParent` synced, then `aAlsoSync` when given. The
// rename and the sync go through that folder opened from the root of the
// target's storage `aTargetRoot`, so what a local process swapped in for
// a folder of the path never leads the new one out of the storage. A
// step that fails renames the new one back to `aFrom` and puts the old one
// back: the path is never left with neither. On success `aReplaced` holds
// the old one. A rename across mounts answers kOtherMount with nothing
// changed; any other refused rename is the failure of the change.
nsresult ReplaceDurably(const nsACString& aFrom, const nsACString& aTo, nsIFile* aTargetParent,
                        nsIFile* aTargetRoot, nsIFile* aTemporaryDirectory, nsIFile* aAlsoSync,
                        std::unique_ptr<SetAside>& aReplaced) {
  const nsCString from(aFrom);
  const nsCString to(aTo);
  nsAutoCString parent;
  nsresult rv = aTargetParent->GetNativePath(parent);
  NS_ENSURE_SUCCESS(rv, rv);
  const int32_t slash = to.RFindChar('/');
  NS_ENSURE_TRUE(slash >= 0, NS_ERROR_FILE_UNRECOGNIZED_PATH);
  const nsCString leaf(Substring(to, uint32_t(slash) + 1));
  struct stat incoming;
  if (::lstat(from.get(), &incoming) != 0) return vemto::NSResultFromErrno(errno);
  if (OnTwoDevices(incoming, parent)) return kOtherMount;
  const int folder = OpenTargetFolder(aTargetRoot, parent);
  if (folder < 0) return RefusedFolder(errno);
  std::unique_ptr<SetAside> kept;
  rv = SetAside::Keep(aTemporaryDirectory, to, S_ISDIR(incoming.st_mode), kept);
  if (NS_FAILED(rv)) {
    ::close(folder);
    return rv;
  }
  if (::renameat(AT_FDCWD, from.get(), folder, leaf.get()) != 0) {
    const int error = errno;
    if (kept) (void)kept->RestoreIn(folder);
    ::close(folder);
    return error == EXDEV ? kOtherMount : vemto::NSResultFromErrno(error);
  }
  rv = SyncDescriptor(folder);
  if (NS_SUCCEEDED(rv) && aAlsoSync) rv = SyncDirectory(aAlsoSync);
  if (NS_FAILED(rv)) {
    // Back where it came from: the old one can take its place again. When
    // even that fails the new one stays, and so does the record of the old
    // one until its start-up finds the place taken.
    if (::renameat(folder, leaf.get(), AT_FDCWD, from.get()) == 0) {
      if (aAlsoSync) (void)SyncDirectory(aAlsoSync);
      if (kept) {
        (void)kept->RestoreIn(folder);
      } else {
        (void)SyncDescriptor(folder);
      }
    }
    ::close(folder);
    return rv;
  }
  ::close(folder);
  aReplaced = std::move(kept);
  return NS_OK;
}

// A file or directory copied onto its destination is there whole or not
// at all, even if the device loses power meanwhile: it is copied to a
// hidden sibling of the destination with a name of its own, which listings
// skip, requests cannot reach, and the next start-up removes if a crash
// left it behind; synced file by file, it replaces the destination.
nsresult CopyIntoPlace(nsIFile* aSource, nsIFile* aTargetParent, const nsAString& aTargetName,
                       nsIFile* aTargetRoot, nsIFile* aTemporaryDirectory,
                       std::unique_ptr<SetAside>& aReplaced) {
  nsCOMPtr<nsIFile> target;
  nsresult rv = aTargetParent->Clone(getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = target->Append(aTargetName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> sibling;
  rv = SetAside::NewHiddenSibling(target, "copy", getter_AddRefs(sibling));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString partialName;
  nsAutoCString parentPath;
  nsAutoCString to;
  rv = sibling->GetLeafName(partialName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aTargetParent->GetNativePath(parentPath);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = target->GetNativePath(to);
  NS_ENSURE_SUCCESS(rv, rv);
  // The copy is filled, synced and taken back in the folder opened from
  // the storage's root, named through its descriptor: what a local process
  // swaps in for a folder of the path meanwhile never takes it outside.
  const int folder = OpenTargetFolder(aTargetRoot, parentPath);
  if (folder < 0) return RefusedFolder(errno);
  nsCOMPtr<nsIFile> heldFolder;
  nsAutoCString heldPath("/proc/self/fd/");
  heldPath.AppendInt(folder);
  rv = NS_NewNativeLocalFile(heldPath, true, getter_AddRefs(heldFolder));
  nsCOMPtr<nsIFile> partial;
  if (NS_SUCCEEDED(rv)) rv = heldFolder->Clone(getter_AddRefs(partial));
  if (NS_SUCCEEDED(rv)) rv = partial->Append(partialName);
  nsAutoCString partialPath;
  if (NS_SUCCEEDED(rv)) rv = partial->GetNativePath(partialPath);
  if (NS_FAILED(rv)) {
    ::close(folder);
    return rv;
  }

  rv = aSource->CopyTo(heldFolder, partialName);
  if (NS_SUCCEEDED(rv)) rv = SyncTree(partial);
  if (NS_SUCCEEDED(rv)) {
    rv = ReplaceDurably(partialPath, to, aTargetParent, aTargetRoot, aTemporaryDirectory, nullptr,
                        aReplaced);
  }
  if (NS_FAILED(rv)) (void)partial->Remove(true);
  ::close(folder);
  return rv;
}

// A file or directory moved onto its destination: its bytes reach the
// disk first, then one rename puts them in place. From another file system
// or mount it is copied into place (above), whole and durable, and only
// then does the source go, out of its place by one rename first.
// `aSyncSource`: the source's folder is synced too, after the destination's.
nsresult MoveIntoPlace(nsIFile* aSource, nsIFile* aTargetParent, const nsAString& aTargetName,
                       nsIFile* aTargetRoot, nsIFile* aTemporaryDirectory, bool aSyncSource,
                       std::unique_ptr<SetAside>& aReplaced) {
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
  nsCOMPtr<nsIFile> sourceParent;
  if (aSyncSource) {
    rv = aSource->GetParent(getter_AddRefs(sourceParent));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = ReplaceDurably(from, to, aTargetParent, aTargetRoot, aTemporaryDirectory, sourceParent,
                      aReplaced);
  if (rv != kOtherMount) return rv;
  rv = CopyIntoPlace(aSource, aTargetParent, aTargetName, aTargetRoot, aTemporaryDirectory,
                     aReplaced);
  NS_ENSURE_SUCCESS(rv, rv);
  // A commit that may place it again after a failure keeps it until its
  // staging goes.
  const CommitUndo* const undo = CommitUndo::InUse();
  if (undo && undo->KeepsSources()) return NS_OK;
  // The source goes, durably; the destination is whole on its disk now.
  rv = SetAside::TakeAway(aTemporaryDirectory, aSource);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return NS_OK;
  if (NS_FAILED(rv)) {
    // The source stays (TakeAway undid itself): the copy goes again.
    nsCOMPtr<nsIFile> target;
    if (NS_SUCCEEDED(aTargetParent->Clone(getter_AddRefs(target))) &&
        NS_SUCCEEDED(target->Append(aTargetName))) {
      (void)WithdrawCopy(target, aTemporaryDirectory, aReplaced);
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

}  // namespace

nsresult Transfer(nsIFile* aSource, nsIFile* aTarget, TransferKind aHow, nsIFile* aTargetRoot,
                  nsIFile* aTemporaryDirectory, std::unique_ptr<SetAside>& aReplaced) {
  aReplaced = nullptr;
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
  if (aHow == TransferKind::kCopy) {
    return CopyIntoPlace(source, targetParent, targetName, aTargetRoot, aTemporaryDirectory,
                         aReplaced);
  }
  // A staging file's old name may come back after a crash: start-up
  // removes staging files, so its folder is not worth a sync.
  return MoveIntoPlace(source, targetParent, targetName, aTargetRoot, aTemporaryDirectory,
                       !IsIn(aSource, aTemporaryDirectory), aReplaced);
}

nsresult WithdrawCopy(nsIFile* aTarget, nsIFile* aTemporaryDirectory,
                      std::unique_ptr<SetAside>& aReplaced) {
  nsresult rv = SetAside::TakeAway(aTemporaryDirectory, aTarget);
  if (NS_FAILED(rv) && rv != NS_ERROR_FILE_NOT_FOUND) return rv;
  if (aReplaced && !aReplaced->Restore()) return NS_ERROR_FAILURE;
  aReplaced = nullptr;
  return NS_OK;
}

}  // namespace vemto::webserver

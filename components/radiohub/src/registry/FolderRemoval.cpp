#include "registry/FolderRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Log4Sequence.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "vemto/HostEnvironment.h"
#include "vemto/NSPRErrors.h"
#include "vemto/TreeRemoval.h"

namespace vemto::radiohub {

namespace {

nsCOMPtr<nsILog4Logger> Logger() { return vemto::logservice::GetLogger("radioHub"); }

std::atomic<testing::FolderStepFault> gFault{nullptr};

// Runs one step that changes the tree unless the test seam fails it; -1
// with errno set on failure, as the call itself.
template <typename Call>
int Step(const char* aStep, Call aCall) {
  if (const testing::FolderStepFault fault = gFault.load())
    if (const int error = fault(aStep)) {
      errno = error;
      return -1;
    }
  return aCall();
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The role roots, the only folders directly under the profile root that a
// removal takes, whole or one device folder of theirs.
constexpr const char* kRoleRoots[] = {"tavrin", "broadcaster_devices"};

class Fd {
 public:
  explicit Fd(int aFd = -1) : mFd(aFd) {}
  Fd(Fd&& aOther) noexcept : mFd(std::exchange(aOther.mFd, -1)) {}
  Fd& operator=(Fd&& aOther) noexcept {
    if (this != &aOther) {
      if (mFd >= 0) close(mFd);
      mFd = std::exchange(aOther.mFd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (mFd >= 0) close(mFd);
  }
  int get() const { return mFd; }
  explicit operator bool() const { return mFd >= 0; }

 private:
  int mFd;
};

// The hub's tree: the profile root open, and the file system it is on.
struct Tree {
  Fd root;
  dev_t device = 0;
};

nsresult OpenTree(Tree* aTree) {
  aTree->root = Fd(open(DevicePath(kProfileRoot).c_str(), kFolderFlags));
  if (!aTree->root) return NSResultFromErrno(errno);
  struct stat info {};
  if (fstat(aTree->root.get(), &info) != 0) return NSResultFromErrno(errno);
  aTree->device = info.st_dev;
  return NS_OK;
}

// Opens the folder `aName` of the open folder `aParent`: a link is refused,
// not followed, and so is a folder of another file system (a mount point).
nsresult OpenFolder(int aParent, const std::string& aName, dev_t aDevice, Fd* aFolder) {
  Fd folder(openat(aParent, aName.c_str(), kFolderFlags));
  if (!folder) return NSResultFromErrno(errno);
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return NSResultFromErrno(errno);
  if (info.st_dev != aDevice) return NS_ERROR_FILE_ACCESS_DENIED;
  *aFolder = std::move(folder);
  return NS_OK;
}

nsresult ListNames(int aFolder, std::vector<std::string>* aNames) {
  const int copy = dup(aFolder);
  if (copy < 0) return NSResultFromErrno(errno);
  DIR* folder = fdopendir(copy);
  if (!folder) {
    const int error = errno;
    close(copy);
    return NSResultFromErrno(error);
  }
  rewinddir(folder);
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") aNames->push_back(name);
  }
  const int error = errno;
  closedir(folder);
  return error ? NSResultFromErrno(error) : NS_OK;
}

// Renames without ever replacing what is at the new name; EEXIST when
// something is.
int RenameNoReplace(int aFromFolder, const std::string& aFrom, int aToFolder,
                    const std::string& aTo) {
  return Step("rename", [&] {
    if (renameat2(aFromFolder, aFrom.c_str(), aToFolder, aTo.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL) return -1;
    // A file system without the flag: looked at first, the hub being the
    // one writer of its tree.
    struct stat info {};
    if (fstatat(aToFolder, aTo.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    return renameat(aFromFolder, aFrom.c_str(), aToFolder, aTo.c_str());
  });
}

// Renames `aName` of the profile root to the first free name of `aPrefix`
// and a number, put in `aNewName`.
int RenameToFreeName(const Tree& aTree, const std::string& aName, const char* aPrefix,
                     std::string* aNewName) {
  for (unsigned n = 1;; ++n) {
    *aNewName = aPrefix + std::to_string(n);
    if (RenameNoReplace(aTree.root.get(), aName, aTree.root.get(), *aNewName) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
}

nsresult SyncFolder(int aFolder) { return fsync(aFolder) == 0 ? NS_OK : NSResultFromErrno(errno); }

// One folder a removal takes: its name in a staging folder (its path under
// the profile root with '.' for '/': "tavrin.06415678", "tavrin"), and
// where it lives: the role root it is in ("" for a role root itself) and
// its own name there.
struct Staged {
  std::string name;
  std::string parent;
  std::string leaf;
  Fd parentFolder;
};

bool IsRoleRoot(const std::string& aName) {
  return std::find_if(std::begin(kRoleRoots), std::end(kRoleRoots),
                      [&](const char* aRoot) { return aName == aRoot; }) != std::end(kRoleRoots);
}

// The place a staged name stands for; false for a name of no such form.
bool PlaceOf(const std::string& aName, Staged* aItem) {
  const size_t dot = aName.find('.');
  aItem->name = aName;
  aItem->parent = dot == std::string::npos ? "" : aName.substr(0, dot);
  aItem->leaf = dot == std::string::npos ? aName : aName.substr(dot + 1);
  const std::string& role = aItem->parent.empty() ? aItem->leaf : aItem->parent;
  return IsRoleRoot(role) &&
         (aItem->parent.empty() || (IsOnePathComponent(nsDependentCString(aItem->leaf.c_str())) &&
                                    aItem->leaf.find('.') == std::string::npos));
}

// The staged name of a fixed path: a role root or a device folder in one.
bool StagedName(const nsCString& aFixedPath, std::string* aName) {
  const std::string path(aFixedPath.get());
  const std::string root(kProfileRoot);
  if (!path.starts_with(root)) return false;
  std::string rest = path.substr(root.size());
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('.') != std::string::npos) return false;
  std::replace(rest.begin(), rest.end(), '/', '.');
  Staged item;
  if (!PlaceOf(rest, &item)) return false;
  *aName = rest;
  return true;
}

nsresult OpenParent(const Tree& aTree, Staged* aItem) {
  if (!aItem->parent.empty())
    return OpenFolder(aTree.root.get(), aItem->parent, aTree.device, &aItem->parentFolder);
  aItem->parentFolder = Fd(fcntl(aTree.root.get(), F_DUPFD_CLOEXEC, 0));
  return aItem->parentFolder ? NS_OK : NSResultFromErrno(errno);
}

// Whether something is at the staged item's place; a failure to look is
// `aFailure`.
bool IsThere(const Staged& aItem, nsresult* aFailure) {
  struct stat info {};
  *aFailure = NS_OK;
  if (fstatat(aItem.parentFolder.get(), aItem.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  if (errno != ENOENT) *aFailure = NSResultFromErrno(errno);
  return false;
}

// Moves staged folders back, the last first, and removes the staging
// folder once it is empty; what cannot go back stays there for the next
// start.
void MoveBack(const Tree& aTree, const std::string& aStaging, int aStagingFolder,
              const std::vector<Staged*>& aMoved) {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  bool whole = true;
  for (auto item = aMoved.rbegin(); item != aMoved.rend(); ++item) {
    if (RenameNoReplace(aStagingFolder, (*item)->name, (*item)->parentFolder.get(),
                        (*item)->leaf) == 0) {
      SyncFolder((*item)->parentFolder.get());
      continue;
    }
    LOG4_ERROR(logger, "Could not move %s back (%s): the next start does", (*item)->name.c_str(),
               strerror(errno));
    whole = false;
  }
  if (whole && Step("rmdir", [&] {
                 return unlinkat(aTree.root.get(), aStaging.c_str(), AT_REMOVEDIR);
               }) != 0)
    LOG4_ERROR(logger, "Could not remove %s: %s", aStaging.c_str(), strerror(errno));
  SyncFolder(aTree.root.get());
}

// Puts a leftover out of every removal's way under a name no removal uses,
// where it stays for someone to look at: logged once, as it is never
// looked at again.
void SetAside(const Tree& aTree, const std::string& aName, const std::string& aWhy) {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  std::string aside;
  if (RenameToFreeName(aTree, aName, kSetAsidePrefix, &aside) != 0) {
    LOG4_ERROR(logger, "Could not set %s aside (%s): %s", aName.c_str(), strerror(errno),
               aWhy.c_str());
    return;
  }
  SyncFolder(aTree.root.get());
  LOG4_ERROR(logger, "Set %s aside as %s: %s", aName.c_str(), aside.c_str(), aWhy.c_str());
}

// Moves the folders of the staging folder `aName` back where they were;
// what cannot be is set aside whole with the staging folder.
void PutBack(const Tree& aTree, const std::string& aName) {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  struct stat info {};
  if (fstatat(aTree.root.get(), aName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  LOG4_WARN(logger, "Moving back the folders a removal cut short left: %s", aName.c_str());
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || info.st_dev != aTree.device)
    return SetAside(aTree, aName, "it is no folder of the hub's");
  Fd staging;
  nsresult rv = OpenFolder(aTree.root.get(), aName, aTree.device, &staging);
  std::vector<std::string> names;
  if (NS_SUCCEEDED(rv)) rv = ListNames(staging.get(), &names);
  if (NS_FAILED(rv)) return SetAside(aTree, aName, "it cannot be read");
  // A role root before the device folders that go back into it.
  std::stable_sort(
      names.begin(), names.end(), [](const std::string& aOne, const std::string& aTwo) {
        return aOne.find('.') == std::string::npos && aTwo.find('.') != std::string::npos;
      });
  std::string why;
  for (const std::string& name : names) {
    Staged item;
    if (!PlaceOf(name, &item)) {
      why = name + " names no folder of the hub's";
      continue;
    }
    nsresult looked = OpenParent(aTree, &item);
    if (NS_SUCCEEDED(looked) && IsThere(item, &looked)) {
      // Never over a folder made since.
      why = name + " is there again";
      continue;
    }
    if (NS_FAILED(looked) ||
        RenameNoReplace(staging.get(), name, item.parentFolder.get(), item.leaf) != 0) {
      why = name + " could not go back";
      continue;
    }
    SyncFolder(item.parentFolder.get());
  }
  if (why.empty() &&
      Step("rmdir", [&] { return unlinkat(aTree.root.get(), aName.c_str(), AT_REMOVEDIR); }) == 0) {
    SyncFolder(aTree.root.get());
    return;
  }
  SetAside(aTree, aName, why.empty() ? std::string(strerror(errno)) : why);
}

bool IsStagingName(const std::string& aName) {
  return aName == kRemovingPrefix || aName.starts_with(std::string(kRemovingPrefix) + "-");
}

}  // namespace

nsresult FinishFolderRemoval() {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  Tree tree;
  nsresult rv = OpenTree(&tree);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> names;
  rv = ListNames(tree.root.get(), &names);
  NS_ENSURE_SUCCESS(rv, rv);
  // What a removal decided and could not delete: deleted now where it can
  // be, else left for the next time, out of sight and in nobody's way.
  // What no later time can delete either (another mount in it, an entry
  // that may not go) is set aside rather than walked at every start.
  bool deleted = false;
  for (const std::string& name : names) {
    if (!name.starts_with(kRemovedPrefix)) continue;
    LOG4_WARN(logger, "Deleting the folders a removal left: %s", name.c_str());
    const nsresult rv = vemto::RemoveEntryAt(tree.root.get(), name.c_str(), gFault.load());
    if (rv == NS_ERROR_FILE_ACCESS_DENIED || rv == NS_ERROR_FILE_IS_LOCKED)
      SetAside(tree, name, "it holds what cannot be deleted");
    else if (NS_FAILED(rv))
      LOG4_ERROR(logger, "Could not delete %s: tried again at the next start", name.c_str());
    deleted = true;
  }
  if (deleted) SyncFolder(tree.root.get());
  for (const std::string& name : names)
    if (IsStagingName(name)) PutBack(tree, name);
  return NS_OK;
}

nsresult RemoveFoldersTogether(const std::vector<nsCString>& aFolders,
                               const RemovalDecision& aDecision, bool* aDecided) {
  const nsCOMPtr<nsILog4Logger> logger = Logger();
  if (aDecided) *aDecided = false;
  std::vector<Staged> items(aFolders.size());
  for (size_t i = 0; i < aFolders.size(); ++i) {
    std::string name;
    if (!StagedName(aFolders[i], &name)) return NS_ERROR_INVALID_ARG;
    PlaceOf(name, &items[i]);
  }
  const auto decide = [&] {
    const nsresult rv = aDecision ? aDecision() : NS_OK;
    if (aDecided) *aDecided = NS_SUCCEEDED(rv);
    return rv;
  };
  // A leftover is put right or set aside, never in this removal's way.
  if (NS_FAILED(FinishFolderRemoval()))
    LOG4_ERROR(logger, "Could not look for what earlier removals left");
  Tree tree;
  nsresult rv = OpenTree(&tree);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return decide();
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<Staged*> present;
  for (Staged& item : items) {
    rv = OpenParent(tree, &item);
    if (rv == NS_ERROR_FILE_NOT_FOUND) continue;
    NS_ENSURE_SUCCESS(rv, rv);
    if (IsThere(item, &rv)) {
      if (std::none_of(present.begin(), present.end(),
                       [&](const Staged* aOther) { return aOther->name == item.name; }))
        present.push_back(&item);
    } else {
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  if (present.empty()) return decide();

  // A staging folder of this removal's own.
  std::string staging;
  for (unsigned n = 1; staging.empty(); ++n) {
    const std::string name = std::string(kRemovingPrefix) + "-" + std::to_string(n);
    if (Step("mkdir", [&] { return mkdirat(tree.root.get(), name.c_str(), kDirectoryMode); }) == 0)
      staging = name;
    else if (errno != EEXIST)
      return NSResultFromErrno(errno);
  }
  Fd stagingFolder;
  rv = OpenFolder(tree.root.get(), staging, tree.device, &stagingFolder);
  std::vector<Staged*> moved;
  for (size_t i = 0; NS_SUCCEEDED(rv) && i < present.size(); ++i) {
    if (RenameNoReplace(present[i]->parentFolder.get(), present[i]->leaf, stagingFolder.get(),
                        present[i]->name) != 0)
      rv = NSResultFromErrno(errno);
    else
      moved.push_back(present[i]);
  }
  // The moves reach storage before the step that decides, so that no
  // crash keeps the decision without them.
  for (size_t i = 0; NS_SUCCEEDED(rv) && i < moved.size(); ++i)
    rv = SyncFolder(moved[i]->parentFolder.get());
  if (NS_SUCCEEDED(rv)) rv = SyncFolder(stagingFolder.get());
  if (NS_SUCCEEDED(rv)) rv = decide();
  std::string removed;
  if (NS_SUCCEEDED(rv) && RenameToFreeName(tree, staging, kRemovedPrefix, &removed) != 0)
    rv = NSResultFromErrno(errno);
  else if (NS_SUCCEEDED(rv) && NS_FAILED(rv = SyncFolder(tree.root.get()))) {
    // Not known to be on storage: taken back when it can be, else it
    // stands as done.
    if (RenameNoReplace(tree.root.get(), removed, tree.root.get(), staging) != 0) {
      LOG4_ERROR(logger, "Removal of %u folders not flushed, kept: %s", unsigned(moved.size()),
                 strerror(errno));
      rv = NS_OK;
    }
  }
  if (NS_FAILED(rv)) {
    LOG4_ERROR(logger, "Removal of %u folders failed: every folder moved back",
               unsigned(present.size()));
    MoveBack(tree, staging, stagingFolder.get(), moved);
    return rv;
  }
  if (NS_FAILED(vemto::RemoveEntryAt(tree.root.get(), removed.c_str(), gFault.load())) ||
      NS_FAILED(SyncFolder(tree.root.get())))
    LOG4_ERROR(logger, "Removed folders left in %s: the next start deletes them", removed.c_str());
  return NS_OK;
}

void testing::SetFolderStepFault(FolderStepFault aFault) { gFault = aFault; }

}  // namespace vemto::radiohub

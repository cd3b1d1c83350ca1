// The walk of a removal: a stack of the folders being emptied, each known by
// its identity and its name in the one above, of which only the top few are
// kept open. A folder closed on the way down is opened again on the way up
// through its child's "..", and only when it is still the folder it was, so
// a tree moved away meanwhile stops the walk rather than leading it astray.
#include "vemto/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/ErrnoToNsresult.h"

namespace vemto {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How many levels of the walk keep their folder open: each costs one
// descriptor, whatever the depth of the tree.
constexpr size_t kLevelsKeptOpen = 32;

// What an entry is and on which mount, without following a link.
struct Identity {
  mode_t type = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool hasMount = false;
  uint64_t mount = 0;
};

int Look(int aFolder, const char* aName, int aFlags, Identity* aOut) {
  struct statx info {};
  if (::statx(aFolder, aName, aFlags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID,
              &info) != 0)
    return -1;
  aOut->type = info.stx_mode & S_IFMT;
  aOut->device = makedev(info.stx_dev_major, info.stx_dev_minor);
  aOut->inode = info.stx_ino;
  aOut->hasMount = (info.stx_mask & STATX_MNT_ID) != 0;
  aOut->mount = info.stx_mnt_id;
  return 0;
}

int LookAtEntry(int aFolder, const char* aName, Identity* aOut) {
  return Look(aFolder, aName, 0, aOut);
}

int LookAtOpen(int aFd, Identity* aOut) { return Look(aFd, "", AT_EMPTY_PATH, aOut); }

// A bind mount of a folder of the same file system has its device; only
// its mount tells it apart, where the kernel says which that is.
bool OnSameMount(const Identity& aOne, const Identity& aTwo) {
  return aOne.device == aTwo.device &&
         (!aOne.hasMount || !aTwo.hasMount || aOne.mount == aTwo.mount);
}

bool SameEntry(const Identity& aOne, const Identity& aTwo) {
  return aOne.device == aTwo.device && aOne.inode == aTwo.inode && OnSameMount(aOne, aTwo);
}

// One folder being emptied.
struct Level {
  std::string name;  // in the level above
  Identity identity;
  DIR* stream = nullptr;  // null while closed
  // Its entries that stay: read past without being looked at again.
  std::vector<std::string> left;
  // Something went since the stream last began: read once more, as a
  // stream read while its folder changes may pass over entries.
  bool changed = false;
  bool failed = false;  // the folder itself could not be read whole

  int fd() const { return ::dirfd(stream); }
  void Close() {
    if (stream) ::closedir(stream);
    stream = nullptr;
  }
};

class Walk {
 public:
  Walk(const Identity& aTop, RemovalStepFault aFault) : mTop(aTop), mFault(aFault) {}
  ~Walk() {
    for (Level& level : mLevels) level.Close();
  }

  // Empties the folder open as aFd (taken over), known by `aName` in its
  // parent; true when it is empty.
  bool Empty(int aFd, const std::string& aName);
  nsresult Result() const { return mResult; }
  int Step(const char* aStep, int aFolder, const char* aName, int aFlags);
  void Fail(nsresult aRv) {
    if (NS_SUCCEEDED(mResult)) mResult = aRv;
  }

 private:
  bool Push(int aFd, const std::string& aName, const Identity& aIdentity);
  void Visit(Level& aLevel, const std::string& aName);
  bool Reopen(Level& aLevel, int aChild);

  Identity mTop;
  RemovalStepFault mFault;
  std::vector<Level> mLevels;
  nsresult mResult = NS_OK;
};

int Walk::Step(const char* aStep, int aFolder, const char* aName, int aFlags) {
  if (mFault)
    if (const int error = mFault(aStep)) {
      errno = error;
      return -1;
    }
  return ::unlinkat(aFolder, aName, aFlags);
}

bool Walk::Push(int aFd, const std::string& aName, const Identity& aIdentity) {
  DIR* stream = ::fdopendir(aFd);
  if (!stream) {
    Fail(NSResultFromErrno(errno));
    ::close(aFd);
    return false;
  }
  if (mLevels.size() >= kLevelsKeptOpen) mLevels[mLevels.size() - kLevelsKeptOpen].Close();
  Level level;
  level.name = aName;
  level.identity = aIdentity;
  level.stream = stream;
  mLevels.push_back(std::move(level));
  return true;
}

// Removes the entry `aName` of the open level, or goes down into it.
void Walk::Visit(Level& aLevel, const std::string& aName) {
  const auto stays = [&](nsresult aRv) {
    Fail(aRv);
    aLevel.left.push_back(aName);
  };
  Identity entry;
  if (LookAtEntry(aLevel.fd(), aName.c_str(), &entry) != 0) {
    if (errno != ENOENT) stays(NSResultFromErrno(errno));
    return;
  }
  if (entry.type != S_IFDIR) {
    if (Step("unlink", aLevel.fd(), aName.c_str(), 0) == 0 || errno == ENOENT)
      aLevel.changed = true;
    else
      stays(NSResultFromErrno(errno));
    return;
  }
  if (!OnSameMount(entry, mTop)) return stays(NS_ERROR_FILE_ACCESS_DENIED);
  const int fd = ::openat(aLevel.fd(), aName.c_str(), kFolderFlags);
  Identity opened;
  if (fd < 0 || LookAtOpen(fd, &opened) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (error != ENOENT)
      stays(error == ELOOP ? NS_ERROR_FILE_ACCESS_DENIED : NSResultFromErrno(error));
    return;
  }
  // Swapped for something else since it was looked at.
  if (!SameEntry(opened, entry)) {
    ::close(fd);
    return stays(NS_ERROR_FILE_ACCESS_DENIED);
  }
  aLevel.changed = true;
  if (!Push(fd, aName, opened)) aLevel.left.push_back(aName);
}

// Opens a closed level again through the "..", of its child open as aChild.
bool Walk::Reopen(Level& aLevel, int aChild) {
  const int fd = ::openat(aChild, "..", kFolderFlags);
  Identity opened;
  if (fd < 0 || LookAtOpen(fd, &opened) != 0 || !SameEntry(opened, aLevel.identity)) {
    if (fd >= 0) ::close(fd);
    Fail(NS_ERROR_FILE_ACCESS_DENIED);
    return false;
  }
  aLevel.stream = ::fdopendir(fd);
  if (!aLevel.stream) {
    Fail(NSResultFromErrno(errno));
    ::close(fd);
    return false;
  }
  return true;
}

bool Walk::Empty(int aFd, const std::string& aName) {
  if (!Push(aFd, aName, mTop)) return false;
  for (;;) {
    Level& level = mLevels.back();
    errno = 0;
    if (const dirent* entry = ::readdir(level.stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." &&
          std::find(level.left.begin(), level.left.end(), name) == level.left.end())
        Visit(level, name);
      continue;
    }
    if (errno != 0) {
      Fail(NSResultFromErrno(errno));
      level.failed = true;
    } else if (level.changed) {
      level.changed = false;
      ::rewinddir(level.stream);
      continue;
    }
    const bool empty = level.left.empty() && !level.failed;
    if (mLevels.size() == 1) return empty;
    Level done = std::move(mLevels.back());
    mLevels.pop_back();
    Level& up = mLevels.back();
    if (!up.stream && !Reopen(up, done.fd())) {
      done.Close();
      return false;
    }
    done.Close();
    up.changed = true;
    if (!empty) {
      up.left.push_back(done.name);
    } else if (Step("rmdir", up.fd(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      Fail(NSResultFromErrno(errno));
      up.left.push_back(done.name);
    }
  }
}

}  // namespace

nsresult RemoveEntryAt(int aParent, const char* aName, RemovalStepFault aFault) {
  Identity parent, entry;
  if (LookAtOpen(aParent, &parent) != 0) return NSResultFromErrno(errno);
  if (LookAtEntry(aParent, aName, &entry) != 0)
    return errno == ENOENT ? NS_OK : NSResultFromErrno(errno);
  Walk walk(entry, aFault);
  if (entry.type != S_IFDIR) {
    if (walk.Step("unlink", aParent, aName, 0) != 0 && errno != ENOENT)
      return NSResultFromErrno(errno);
    return NS_OK;
  }
  if (!OnSameMount(entry, parent)) return NS_ERROR_FILE_ACCESS_DENIED;
  const int fd = ::openat(aParent, aName, kFolderFlags);
  if (fd < 0) return errno == ELOOP ? NS_ERROR_FILE_ACCESS_DENIED : NSResultFromErrno(errno);
  Identity opened;
  if (LookAtOpen(fd, &opened) != 0 || !SameEntry(opened, entry)) {
    ::close(fd);
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  if (!walk.Empty(fd, aName)) return walk.Result();
  if (walk.Step("rmdir", aParent, aName, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    const int error = errno;
    return error == EEXIST ? NS_ERROR_FILE_DIR_NOT_EMPTY : NSResultFromErrno(error);
  }
  return NS_OK;
}

}  // namespace vemto

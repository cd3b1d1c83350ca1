/*
 * Opens folders of a storage relative to its open root and renames within them, so that a link met
 * on the way is not followed out. OpenStorageFolder turns a path into a relative one with
 * PathBelow and opens it through OpenFolderBeneath. Failures are -1 with errno set, and a
 * descriptor returned belongs to the caller.
 */
#include "io/file/FolderBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "io/file/ConfinedPath.h"

namespace vemto::webserver {

namespace {

constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One name at a time, each opened relative to the one before with
// O_NOFOLLOW: for a kernel without openat2.
int OpenStepByStep(int aFolder, std::string_view aRelative) {
  // A duplicate, so the loop can close each folder it leaves while aFolder stays open for the
  // caller.
  int current = ::fcntl(aFolder, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  while (current >= 0 && start < aRelative.size()) {
    size_t end = aRelative.find('/', start);
    if (end == std::string_view::npos) end = aRelative.size();
    const std::string name(aRelative.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      ::close(current);
      errno = EXDEV;
      return -1;
    }
    const int next = ::openat(current, name.c_str(), kStepFlags);
    // close may overwrite errno, so the error of openat is kept across it; a failed open makes
    // current -1 and ends the loop.
    const int error = errno;
    ::close(current);
    current = next;
    errno = error;
  }
  return current;
}

}  // namespace

// Compares text only. With root "/data/www/", "/data/www/a/b" gives "a/b", while "/data/www2"
// fails because a '2' stands where the slash must be. aRelative points into the caller's path and
// lives no longer than it.
bool PathBelow(std::string_view aRoot, std::string_view aPath, std::string_view& aRelative) {
  while (aRoot.size() > 1 && aRoot.back() == '/') aRoot.remove_suffix(1);
  while (aPath.size() > 1 && aPath.back() == '/') aPath.remove_suffix(1);
  if (aPath.substr(0, aRoot.size()) != aRoot) return false;
  if (aPath.size() == aRoot.size()) {
    aRelative = {};
    return true;
  }
  if (aRoot != "/" && aPath[aRoot.size()] != '/') return false;
  aRelative = aPath.substr(aRoot == "/" ? 1 : aRoot.size() + 1);
  return true;
}

int OpenFolderBeneath(int aFolder, std::string_view aRelative) {
  // openat2 refuses an empty path, so the folder itself is answered with a duplicate.
  if (aRelative.empty()) return ::fcntl(aFolder, F_DUPFD_CLOEXEC, 0);
  const std::string relative(aRelative);
  struct open_how how {};
  how.flags = uint64_t(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long opened = ::syscall(SYS_openat2, aFolder, relative.c_str(), &how, sizeof how);
  if (opened >= 0 || errno != ENOSYS) return int(opened);
  return OpenStepByStep(aFolder, aRelative);
}

// No O_NOFOLLOW here: the root itself may be reached through a link.
int OpenStorageRoot(std::string_view aRoot) {
  return ::open(std::string(aRoot).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// "/a/b/" gives "/a" and "b", "/a" gives "/" and "a"; "/" has no leaf and fails.
bool SplitLeaf(std::string_view aPath, std::string_view& aParent, std::string_view& aLeaf) {
  while (aPath.size() > 1 && aPath.back() == '/') aPath.remove_suffix(1);
  const size_t slash = aPath.rfind('/');
  if (slash == std::string_view::npos || slash + 1 >= aPath.size()) return false;
  aParent = aPath.substr(0, slash == 0 ? 1 : slash);
  aLeaf = aPath.substr(slash + 1);
  return true;
}

int OpenStorageFolder(int aRootFolder, std::string_view aRoot, std::string_view aPath) {
  std::string_view relative;
  if (!PathBelow(aRoot, aPath, relative)) {
    errno = EXDEV;
    return -1;
  }
  const int opened = OpenFolderBeneath(aRootFolder, relative);
  if (opened >= 0 || errno != ELOOP) return opened;
  // ELOOP from openat2 means a link was met. Both paths are made canonical, since the root may lie
  // behind a link too, and the second open still refuses links, so one put in meanwhile is not
  // followed.
  const std::optional<std::string> root = CanonicalPath(std::string(aRoot));
  const std::optional<std::string> folder = CanonicalPath(std::string(aPath));
  std::string_view reached;
  if (!root || !folder || !PathBelow(*root, *folder, reached)) {
    errno = EXDEV;
    return -1;
  }
  return OpenFolderBeneath(aRootFolder, reached);
}

int RenameWithoutReplacing(int aFromFolder, const char* aFrom, int aToFolder, const char* aTo) {
  if (::renameat2(aFromFolder, aFrom, aToFolder, aTo, RENAME_NOREPLACE) == 0) return 0;
  // Other errors, EEXIST for a taken name among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot rename so: looked at first, as the best it
  // allows.
  struct stat taken {};
  // Without AT_SYMLINK_NOFOLLOW a dangling link would look like a free name and be replaced.
  if (::fstatat(aToFolder, aTo, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(aFromFolder, aFrom, aToFolder, aTo);
}

}  // namespace vemto::webserver

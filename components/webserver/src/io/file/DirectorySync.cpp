#include "io/file/DirectorySync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

nsresult LastError() {
  const int error = errno;
  return error ? vemto::NSResultFromErrno(error) : NS_ERROR_FAILURE;
}

// Syncs what is open as `aFd`, and when it is a directory everything in it
// first. A link is never opened (O_NOFOLLOW), nor is what no copy makes.
// The first failure is returned; the rest is still synced.
nsresult SyncOpen(int aFd) {
  struct stat st;
  if (::fstat(aFd, &st) != 0) return LastError();
  nsresult result = NS_OK;
  if (S_ISDIR(st.st_mode)) {
    const int listed = ::dup(aFd);
    DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!directory) {
      result = LastError();
      if (listed >= 0) ::close(listed);
    }
    while (directory) {
      errno = 0;
      const struct dirent* child = ::readdir(directory);
      if (!child) {
        if (errno && NS_SUCCEEDED(result)) result = LastError();
        break;
      }
      const std::string_view name(child->d_name);
      if (name == "." || name == "..") continue;
      struct stat childStat;
      if (::fstatat(aFd, child->d_name, &childStat, AT_SYMLINK_NOFOLLOW) != 0) {
        if (NS_SUCCEEDED(result)) result = LastError();
        continue;
      }
      if (!S_ISDIR(childStat.st_mode) && !S_ISREG(childStat.st_mode)) continue;
      const int fd = ::openat(aFd, child->d_name, kOpenFlags);
      const nsresult childResult = fd < 0 ? LastError() : SyncOpen(fd);
      if (fd >= 0) ::close(fd);
      if (NS_FAILED(childResult) && NS_SUCCEEDED(result)) result = childResult;
    }
    if (directory) ::closedir(directory);
  } else if (!S_ISREG(st.st_mode)) {
    return NS_OK;
  }
  if (::fsync(aFd) != 0 && NS_SUCCEEDED(result)) result = LastError();
  return result;
}

// A tree's root is what a copy made, never a link; a directory named to be
// synced (a storage's own, a temporary directory) may be reached through one.
nsresult SyncOne(const char* aPath, bool aWhole) {
  const int fd = ::open(aPath, aWhole ? kOpenFlags : O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  const nsresult result = aWhole ? SyncOpen(fd) : SyncDescriptor(fd);
  ::close(fd);
  return result;
}

}  // namespace

nsresult SyncDescriptor(int aFd) { return ::fsync(aFd) == 0 ? NS_OK : LastError(); }

nsresult SyncNativePath(const char* aPath) { return SyncOne(aPath, false); }

nsresult SyncTree(nsIFile* aRoot) {
  nsAutoCString path;
  NS_ENSURE_ARG_POINTER(aRoot);
  nsresult rv = aRoot->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return SyncOne(path.get(), true);
}

nsresult SyncDirectory(nsIFile* aDirectory) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  nsAutoCString path;
  nsresult rv = aDirectory->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return SyncOne(path.get(), false);
}

nsresult SyncParentOf(nsIFile* aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsCOMPtr<nsIFile> parent;
  nsresult rv = aFile->GetParent(getter_AddRefs(parent));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(parent, NS_ERROR_FAILURE);
  return SyncDirectory(parent);
}

}  // namespace vemto::webserver

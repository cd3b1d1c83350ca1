#include "io/file/DirectorySync.h"

#include <dirent.h>
#include <fcntl.h>
#include <prio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "nsCOMPtr.h"
#include "nsString.h"

namespace vemto::webserver {

namespace {

// Syncs what is open as `aFd`, and when it is a directory everything in it
// first. A link is never opened (O_NOFOLLOW), nor is what no copy makes.
void SyncOpen(int aFd) {
  struct stat st;
  if (::fstat(aFd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const int listed = ::dup(aFd);
    DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!directory && listed >= 0) ::close(listed);
    while (directory) {
      const struct dirent* child = ::readdir(directory);
      if (!child) break;
      const std::string_view name(child->d_name);
      if (name == "." || name == "..") continue;
      const int fd =
          ::openat(aFd, child->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      SyncOpen(fd);
      ::close(fd);
    }
    if (directory) ::closedir(directory);
  } else if (!S_ISREG(st.st_mode)) {
    return;
  }
  (void)::fsync(aFd);
}

}  // namespace

void SyncTree(nsIFile* aRoot) {
  nsAutoCString path;
  if (!aRoot || NS_FAILED(aRoot->GetNativePath(path))) return;
  const int fd = ::open(path.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  SyncOpen(fd);
  ::close(fd);
}

void SyncDirectory(nsIFile* aDirectory) {
  if (!aDirectory) return;
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(aDirectory->OpenNSPRFileDesc(PR_RDONLY, 0644, &fd)) || !fd) return;
  (void)PR_Sync(fd);
  (void)PR_Close(fd);
}

void SyncParentOf(nsIFile* aFile) {
  nsCOMPtr<nsIFile> parent;
  if (NS_SUCCEEDED(aFile->GetParent(getter_AddRefs(parent)))) SyncDirectory(parent);
}

}  // namespace vemto::webserver

#include "vemto/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "nsError.h"

namespace vemto {

namespace {

nsresult ErrnoToResult(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case EROFS:
      return NS_ERROR_FILE_READ_ONLY;
    case ENOSPC:
    case EDQUOT:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case ENOENT:
      return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
    case ENAMETOOLONG:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    default:
      return NS_ERROR_FAILURE;
  }
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The folder of `path` and the prefix of the temporary files that
// replacements of `path` write there before renaming ("<dir>",
// ".<name>.tmp-").
std::pair<std::string, std::string> TemporaryPrefix(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return {dir, "." + base + ".tmp-"};
}

constexpr size_t kTemporarySuffixLength = 6;  // mkostemp's XXXXXX

}  // namespace

nsresult ReplaceFileDurably(const std::string& path, const std::string& content, mode_t mode) {
  const auto [dir, prefix] = TemporaryPrefix(path);
  std::string temp = dir + "/" + prefix + std::string(kTemporarySuffixLength, 'X');

  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoToResult(errno);
  int err = 0;
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, content) || fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return ErrnoToResult(err);
  }
  // The rename itself survives a power cut only once the folder is flushed.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return ErrnoToResult(errno);
  if (fsync(dirFd) != 0) err = errno;
  close(dirFd);
  return err == 0 ? NS_OK : ErrnoToResult(err);
}

void RemoveStaleReplacements(const std::string& path) {
  const auto [dir, prefix] = TemporaryPrefix(path);
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.size() == prefix.size() + kTemporarySuffixLength &&
        name.compare(0, prefix.size(), prefix) == 0)
      stale.push_back(std::move(name));
  }
  closedir(folder);
  for (const std::string& name : stale) {
    std::string full = dir + "/" + name;
    struct stat st;
    // Only what a replacement leaves: plain files (a link is removed, not
    // followed).
    if (lstat(full.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      unlink(full.c_str());
  }
}

}  // namespace vemto

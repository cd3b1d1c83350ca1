#include "kermit/RegularFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vemto::radiohub::kermit {

int OpenRegularFile(int aFolder, const char* aName) {
  struct stat st;
  if (fstatat(aFolder, aName, &st, 0) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Replaced by a FIFO since it was looked at, it is opened without
  // waiting for a writer, and then refused.
  const int fd = openat(aFolder, aName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace vemto::radiohub::kermit

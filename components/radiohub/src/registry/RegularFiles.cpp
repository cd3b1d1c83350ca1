/*
 * Opens and reads files so that an entry of another kind is refused instead of blocking the hub.
 * OpenRegularFile does the checking and returns a descriptor its caller must close;
 * ReadRegularFile reads through it and takes its EINVAL as the sign of a wrong kind of entry.
 */
#include "registry/RegularFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vemto/NSPRErrors.h"

namespace vemto::radiohub {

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
    // If `st` still shows a regular file, a call failed and errno has the cause; otherwise the
    // entry was swapped. Saved because close may change errno.
    const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

nsresult ReadRegularFile(const char* aPath, size_t aLimit, std::string* aText) {
  aText->clear();
  const int fd = OpenRegularFile(AT_FDCWD, aPath);
  if (fd < 0) return errno == EINVAL ? NS_ERROR_FILE_UNKNOWN_TYPE : NSResultFromErrno(errno);
  nsresult rv = NS_OK;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      rv = NSResultFromErrno(errno);
      break;
    }
    if (got == 0) break;
    // Checked before appending: exactly `aLimit` bytes pass, and the text never grows beyond that.
    if (aText->size() + size_t(got) > aLimit) {
      rv = NS_ERROR_FILE_TOO_BIG;
      break;
    }
    aText->append(buffer, size_t(got));
  }
  close(fd);
  if (NS_FAILED(rv)) aText->clear();
  return rv;
}

}  // namespace vemto::radiohub

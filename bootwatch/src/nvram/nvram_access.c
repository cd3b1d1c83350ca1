/* Byte access to the NVRAM device, opened anew for every call so that no
 * descriptor outlives an operation. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bootwatch.h"
#include "device/device_path.h"

static const char kNvramDevice[] = "/dev/nvram";

/* Positions fd at offset when [offset, offset + count) lies inside the
 * device; a write past the end of a regular file would grow it. */
static int seek_inside(int fd, int offset, int count) {
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || offset < 0 || count < 0) return 0;
  if ((long long)offset + count > (long long)size) return 0;
  return lseek(fd, offset, SEEK_SET) == (off_t)offset;
}

BOOTWATCH_EXPORT int read_nvram(int offset, int size, void* buf) {
  if (size <= 0 || buf == NULL) return 0;
  int fd = bootwatch_open_device(kNvramDevice, O_RDONLY);
  if (fd < 0) return 0;
  int result = 0;
  unsigned char* bytes = malloc((size_t)size);
  if (bytes && seek_inside(fd, offset, size)) {
    int got = 0;
    while (got < size) {
      ssize_t n = read(fd, bytes + got, (size_t)(size - got));
      if (n <= 0) break;
      got += (int)n;
    }
    /* The caller's buffer changes only when every byte arrived. */
    if (got == size) {
      memcpy(buf, bytes, (size_t)size);
      result = size;
    }
  }
  free(bytes);
  close(fd);
  return result;
}

BOOTWATCH_EXPORT int write_nvram(int offset, int len, const void* buf) {
  if (len <= 0 || buf == NULL) return 0;
  int fd = bootwatch_open_device(kNvramDevice, O_WRONLY);
  if (fd < 0) return 0;
  int result = 0;
  if (seek_inside(fd, offset, len)) result = (int)write(fd, buf, (size_t)len);
  close(fd);
  return result;
}

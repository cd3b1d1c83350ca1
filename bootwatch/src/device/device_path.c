/*
 * Joins the root from VEMTO_DEVICE_ROOT to a device path and opens the result. The variable is
 * read again on each call, and trailing slashes are dropped: "/tmp/r/" and "/dev/rtc0" give
 * "/tmp/r/dev/rtc0".
 */
#include "device/device_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int bootwatch_device_path(const char* absolute_path, char* out, size_t size) {
  const char* root = getenv("VEMTO_DEVICE_ROOT");
  size_t root_length = root ? strlen(root) : 0;
  while (root_length > 1 && root[root_length - 1] == '/') root_length--;
  if (root_length == 0 || (root_length == 1 && root[0] == '/')) root_length = 0;
  const char* separator = absolute_path[0] == '/' ? "" : "/";
  if (root_length == 0) separator = "";
  int written =
      snprintf(out, size, "%.*s%s%s", (int)root_length, root ? root : "", separator, absolute_path);
  /* snprintf returns the full length without the NUL, so a result equal to size is already cut. */
  if (written < 0 || (size_t)written >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int bootwatch_open_device(const char* absolute_path, int flags) {
  char path[PATH_MAX];
  if (bootwatch_device_path(absolute_path, path, sizeof path) != 0) return -1;
  return open(path, flags | O_CLOEXEC);
}

/* The watchdog of the tools' tests: the file at the device's path under
 * the device root stands for the device. Opening it opens the file (absent:
 * the open fails); every request, write and close appends a line to it.
 * FAKE_WATCHDOG (comma-separated) makes the driver
 *   refuse-timeout  refuse WDIOC_SETTIMEOUT (EINVAL)
 *   refuse-enable   refuse WDIOC_SETOPTIONS with WDIOS_ENABLECARD (EIO)
 *   refuse-disable  refuse WDIOC_SETOPTIONS with WDIOS_DISABLECARD (EIO)
 *   magic-close     report WDIOF_MAGICCLOSE in WDIOC_GETSUPPORT
 *   fail-close      fail the close (EIO) */
#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "device/device_path.h"
#include "name_list.h"
#include "watchdog_device.h"

static int behaves(const char* what) { return env_list_names("FAKE_WATCHDOG", what); }

__attribute__((format(printf, 2, 3))) static void record(int fd, const char* format, ...) {
  char line[128];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0 || (size_t)length >= sizeof line || write(fd, line, (size_t)length) != length)
    abort();
}

int watchdog_path(char* path, size_t size) {
  return bootwatch_device_path("/dev/watchdog", path, size);
}

int watchdog_open(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) record(fd, "open\n");
  return fd;
}

int watchdog_ioctl(int fd, unsigned long request, void* argument) {
  switch (request) {
    case WDIOC_SETTIMEOUT:
      record(fd, "ioctl 0x%08lX SETTIMEOUT %d\n", request, *(int*)argument);
      if (behaves("refuse-timeout")) {
        errno = EINVAL;
        return -1;
      }
      return 0;
    case WDIOC_SETOPTIONS:
      record(fd, "ioctl 0x%08lX SETOPTIONS %d\n", request, *(int*)argument);
      if ((*(int*)argument == WDIOS_ENABLECARD && behaves("refuse-enable")) ||
          (*(int*)argument == WDIOS_DISABLECARD && behaves("refuse-disable"))) {
        errno = EIO;
        return -1;
      }
      return 0;
    case WDIOC_GETSUPPORT: {
      record(fd, "ioctl 0x%08lX GETSUPPORT\n", request);
      struct watchdog_info* info = argument;
      memset(info, 0, sizeof *info);
      info->options = WDIOF_SETTIMEOUT | (behaves("magic-close") ? WDIOF_MAGICCLOSE : 0);
      strcpy((char*)info->identity, "recorder");
      return 0;
    }
    default:
      record(fd, "ioctl 0x%08lX unknown\n", request);
      errno = ENOTTY;
      return -1;
  }
}

ssize_t watchdog_write(int fd, const void* bytes, size_t count) {
  record(fd, "write %.*s\n", (int)count, (const char*)bytes);
  return (ssize_t)count;
}

int watchdog_close(int fd) {
  record(fd, "close\n");
  close(fd);
  if (behaves("fail-close")) {
    errno = EIO;
    return -1;
  }
  return 0;
}

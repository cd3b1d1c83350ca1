/* Arms the watchdog with a time-out and leaves it running: the board
 * restarts unless something keeps feeding it. */
#include <errno.h>
#include <limits.h>
#include <linux/watchdog.h>
#include <stdio.h>
#include <stdlib.h>

#include "watchdog_device.h"

/* A decimal number of seconds, at least 1: a time-out of 0 resets some
 * boards at once. */
static int parse_timeout(const char* text, int* seconds) {
  if (text == NULL || *text == '\0') return 0;
  long value = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) return 0;
  }
  if (value < 1) return 0;
  *seconds = (int)value;
  return 1;
}

int main(int argc, char* argv[]) {
  int timeout;
  if (argc < 2 || !parse_timeout(argv[1], &timeout)) {
    fprintf(stderr, "usage : watchdog_timeout <timeout>");
    return 1;
  }
  char path[PATH_MAX];
  int fd = watchdog_path(path, sizeof path) == 0 ? watchdog_open(path) : -1;
  if (fd < 0) {
    fprintf(stderr, "cannot open %s (errno = %d = '%m')\n", path, errno);
    return 1;
  }
  if (watchdog_ioctl(fd, WDIOC_SETTIMEOUT, &timeout) < 0)
    fprintf(stderr, "cannot set timeout %s (errno = %d = '%m')\n", path, errno);
  /* A refused time-out leaves the driver's own, and the watchdog is still
   * worth arming; a refused enable leaves the board unguarded. */
  int armed = 1;
  int options = WDIOS_ENABLECARD;
  if (watchdog_ioctl(fd, WDIOC_SETOPTIONS, &options) < 0) {
    fprintf(stderr, "cannot enable %s (errno = %d = '%m')\n", path, errno);
    armed = 0;
  }
  /* No magic character: a driver with magic close keeps the watchdog armed. */
  if (watchdog_close(fd) != 0) fprintf(stderr, "failed to close %s\n", path);
  return armed ? 0 : 1;
}

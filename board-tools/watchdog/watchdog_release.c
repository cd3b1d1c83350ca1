/* Stops the watchdog and closes it so that a driver with magic close lets
 * it stop. */
#include <errno.h>
#include <limits.h>
#include <linux/watchdog.h>
#include <stdio.h>
#include <string.h>

#include "watchdog_device.h"

int main(void) {
  char path[PATH_MAX];
  int fd = watchdog_path(path, sizeof path) == 0 ? watchdog_open(path) : -1;
  if (fd < 0) {
    fprintf(stderr, "cannot open %s (errno = %d = '%m')\n", path, errno);
    return 1;
  }
  int stopped = 1;
  int options = WDIOS_DISABLECARD;
  if (watchdog_ioctl(fd, WDIOC_SETOPTIONS, &options) < 0) {
    fprintf(stderr, "cannot disable %s (errno = %d = '%m')\n", path, errno);
    stopped = 0;
  }
  /* Even after a refusal the magic close is worth trying: it is the other
   * way a driver stops. */
  struct watchdog_info info;
  memset(&info, 0, sizeof info);
  if (watchdog_ioctl(fd, WDIOC_GETSUPPORT, &info) == 0 && (info.options & WDIOF_MAGICCLOSE))
    watchdog_write(fd, "V", 1);
  if (watchdog_close(fd) != 0) fprintf(stderr, "failed to close %s\n", path);
  return stopped ? 0 : 1;
}

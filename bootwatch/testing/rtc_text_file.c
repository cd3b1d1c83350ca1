/* The clock device of tests: a text file at the device's path under the
 * device root holding "YYYY-MM-DD HH:MM:SS", the same file the fake hwclock
 * helper reads and writes. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "clock/rtc_backend.h"
#include "device/device_path.h"

static int open_text_clock(const char* device) { return bootwatch_open_device(device, O_WRONLY); }

static int set_text_clock(int fd, const struct rtc_time* time) {
  char text[64];
  int length = snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d\n", time->tm_year + 1900,
                        time->tm_mon + 1, time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec);
  if (ftruncate(fd, 0) != 0) return -1;
  return pwrite(fd, text, (size_t)length, 0) == length ? 0 : -1;
}

static void close_text_clock(int fd) { close(fd); }

const struct bootwatch_rtc_backend* bootwatch_default_rtc_backend(void) {
  static const struct bootwatch_rtc_backend kTextFile = {open_text_clock, set_text_clock,
                                                         close_text_clock};
  return &kTextFile;
}

/* The clock device itself, under the device root. */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "clock/rtc_backend.h"
#include "device/device_path.h"

/* open()'s errno passes through untouched, which lets write_rtc tell EBUSY from a lasting failure. */
static int open_device(const char* device) { return bootwatch_open_device(device, O_WRONLY); }

static int set_device_time(int fd, const struct rtc_time* time) {
  return ioctl(fd, RTC_SET_TIME, time) < 0 ? -1 : 0;
}

static void close_device(int fd) { close(fd); }

const struct bootwatch_rtc_backend* bootwatch_default_rtc_backend(void) {
  /* Static storage keeps the returned pointer valid for as long as write_rtc needs it. */
  static const struct bootwatch_rtc_backend kDevice = {open_device, set_device_time, close_device};
  return &kDevice;
}

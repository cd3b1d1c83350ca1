/* Sets the battery-backed clock directly, for a time the system clock does
 * not hold yet. */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "bootwatch.h"
#include "clock/rtc_backend.h"

/* Another program may hold the device for a moment: retry for about one
 * second before giving up. */
enum { kBusyRetries = 50, kBusyPauseUs = 20000 };

static const struct bootwatch_rtc_backend* gBackend;

void bootwatch_set_rtc_backend(const struct bootwatch_rtc_backend* backend) { gBackend = backend; }

static const struct bootwatch_rtc_backend* backend(void) {
  return gBackend ? gBackend : bootwatch_default_rtc_backend();
}

BOOTWATCH_EXPORT int write_rtc(int year, int month, int day, int hour, int minute, int second) {
  const struct bootwatch_rtc_backend* rtc = backend();
  int fd = rtc->open("/dev/rtc0");
  for (int retry = 0; fd < 0 && errno == EBUSY && retry < kBusyRetries; retry++) {
    errno = 0;
    usleep(kBusyPauseUs);
    fd = rtc->open("/dev/rtc0");
  }
  if (fd < 0) return BOOTWATCH_DEVICE_FAILED;

  struct rtc_time time;
  memset(&time, 0, sizeof time);
  time.tm_sec = second;
  time.tm_min = minute;
  time.tm_hour = hour;
  time.tm_mday = day;
  time.tm_mon = month - 1;
  time.tm_year = year - 1900;
  int refused = rtc->set_time(fd, &time) != 0;
  rtc->close(fd);
  return refused ? BOOTWATCH_DEVICE_FAILED : BOOTWATCH_OK;
}

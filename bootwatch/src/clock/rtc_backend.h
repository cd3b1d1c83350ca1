/* How write_rtc reaches the clock device: the device's own ioctl in the
 * library, a text file in tests (where no clock device may be touched). */
#ifndef BOOTWATCH_RTC_BACKEND_H
#define BOOTWATCH_RTC_BACKEND_H

#include <linux/rtc.h>

#ifdef __cplusplus
extern "C" {
#endif

struct bootwatch_rtc_backend {
  /* An open descriptor, or -1 with errno set (EBUSY: try again later). */
  int (*open)(const char* device);
  /* 0, or -1 when the device refuses the time. */
  int (*set_time)(int fd, const struct rtc_time* time);
  void (*close)(int fd);
};

/* The backend built into this library. */
const struct bootwatch_rtc_backend* bootwatch_default_rtc_backend(void);

/* Test hook: replaces the backend (NULL restores the built-in one). */
void bootwatch_set_rtc_backend(const struct bootwatch_rtc_backend* backend);

#ifdef __cplusplus
}
#endif

#endif

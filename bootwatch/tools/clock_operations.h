/* The keepalive stamp against the hardware clock: its age, its validity, its
 * renewal, and setting the clock without changing the stamp's age. Each runs
 * under semaphore 0, which guards both the stamp and the clock, and answers
 * the library's codes. */
#ifndef BOOTWATCH_CLOCK_OPERATIONS_H
#define BOOTWATCH_CLOCK_OPERATIONS_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

int keepalive_time_elapsed(uint64_t* seconds);
int keepalive_is_valid(void);
int keepalive_refresh(void);
int set_rtc_time(int year, int month, int day, int hour, int minute, int second);

/* Gives the year-less stamp the year that puts it at or before reference. */
void date_stamp_before(struct tm* stamp, const struct tm* reference);

#ifdef __cplusplus
}
#endif

#endif

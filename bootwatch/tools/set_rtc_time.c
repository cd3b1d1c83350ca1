/* Setting the clock moves the keepalive stamp by the same amount, so that
 * the stamp's age survives the change. */
#include <string.h>

#include "bootwatch.h"
#include "clock_operations.h"
#include "record_semaphore.h"

static int set_clock_locked(int year, int month, int day, int hour, int minute, int second) {
  struct tm old_time, new_time, stamp;
  memset(&old_time, 0, sizeof old_time);
  memset(&new_time, 0, sizeof new_time);
  memset(&stamp, 0, sizeof stamp);
  int old_known = read_hwclock(&old_time) == BOOTWATCH_OK;

  int code = write_rtc(year, month, day, hour, minute, second);
  if (code != BOOTWATCH_OK) return code;
  code = read_hwclock(&new_time);
  if (code != BOOTWATCH_OK) return code;

  if (!old_known || read_keepalive(&stamp) != BOOTWATCH_OK) return write_keepalive(&new_time);

  date_stamp_before(&stamp, &old_time);
  uint64_t old_seconds, new_seconds, stamp_seconds;
  tm_to_time(&old_time, &old_seconds);
  tm_to_time(&new_time, &new_seconds);
  tm_to_time(&stamp, &stamp_seconds);
  uint64_t shifted = new_seconds + stamp_seconds - old_seconds;
  /* A shift out of the 32-bit range (before 1970, say) keeps the old time. */
  if (shifted > 0xFFFFFFFFull) shifted = old_seconds;
  struct tm moved;
  memset(&moved, 0, sizeof moved);
  time_to_tm((int64_t)shifted, &moved);
  return write_keepalive(&moved);
}

int set_rtc_time(int year, int month, int day, int hour, int minute, int second) {
  int semid;
  if (take_record_semaphore(BOOTWATCH_SEM_KEEPALIVE, &semid) != BOOTWATCH_OK)
    return BOOTWATCH_SYSTEM_FAILED;
  int code = set_clock_locked(year, month, day, hour, minute, second);
  give_record_semaphore(semid, BOOTWATCH_SEM_KEEPALIVE);
  return code;
}

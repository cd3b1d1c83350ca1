/*
 * Dates, checks and rewrites the stored keepalive stamp, using the hardware clock as the
 * reference. The year stored in the stamp is not relied on: elapsed time borrows it from the
 * clock, and the validity check puts in a fixed one. The three keepalive functions each take the
 * keepalive semaphore, do their reading or writing, and give it back before they judge or return
 * the result.
 */
#include <string.h>

#include "bootwatch.h"
#include "clock_operations.h"
#include "record_semaphore.h"

/* Tries the reference's year and steps back one if that makes the stamp later: December 31 23:50
   against 2027-01-01 00:10 becomes 2026. Equal times keep the year. */
void date_stamp_before(struct tm* stamp, const struct tm* reference) {
  uint64_t stamp_seconds, reference_seconds;
  stamp->tm_year = reference->tm_year;
  tm_to_time(stamp, &stamp_seconds);
  tm_to_time(reference, &reference_seconds);
  if (stamp_seconds > reference_seconds) stamp->tm_year -= 1;
}

static int time_elapsed_locked(uint64_t* seconds) {
  struct tm now, stamp;
  memset(&now, 0, sizeof now);
  memset(&stamp, 0, sizeof stamp);
  int code = read_hwclock(&now);
  if (code != BOOTWATCH_OK) return code;
  /* Whatever code read_keepalive answers, the caller sees the device failure. */
  if (read_keepalive(&stamp) != BOOTWATCH_OK) return BOOTWATCH_DEVICE_FAILED;
  date_stamp_before(&stamp, &now);
  uint64_t now_seconds, stamp_seconds;
  tm_to_time(&now, &now_seconds);
  tm_to_time(&stamp, &stamp_seconds);
  *seconds = now_seconds - stamp_seconds;
  return BOOTWATCH_OK;
}

int keepalive_time_elapsed(uint64_t* seconds) {
  int semid;
  if (take_record_semaphore(BOOTWATCH_SEM_KEEPALIVE, &semid) != BOOTWATCH_OK)
    return BOOTWATCH_SYSTEM_FAILED;
  int code = time_elapsed_locked(seconds);
  give_record_semaphore(semid, BOOTWATCH_SEM_KEEPALIVE);
  return code;
}

int keepalive_is_valid(void) {
  int semid;
  if (take_record_semaphore(BOOTWATCH_SEM_KEEPALIVE, &semid) != BOOTWATCH_OK) return 0;
  struct tm stamp;
  memset(&stamp, 0, sizeof stamp);
  int code = read_keepalive(&stamp);
  give_record_semaphore(semid, BOOTWATCH_SEM_KEEPALIVE);
  if (code != BOOTWATCH_OK) return 0;
  /* 2004 is a leap year, so that a stamp of February 29 passes. */
  stamp.tm_year = 104;
  return valid_tm(&stamp);
}

static int refresh_locked(void) {
  struct tm now;
  memset(&now, 0, sizeof now);
  int code = read_hwclock(&now);
  if (code != BOOTWATCH_OK) return code;
  return write_keepalive(&now);
}

int keepalive_refresh(void) {
  int semid;
  if (take_record_semaphore(BOOTWATCH_SEM_KEEPALIVE, &semid) != BOOTWATCH_OK)
    return BOOTWATCH_SYSTEM_FAILED;
  int code = refresh_locked();
  give_record_semaphore(semid, BOOTWATCH_SEM_KEEPALIVE);
  return code;
}

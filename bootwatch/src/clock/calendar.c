/* Calendar arithmetic between broken-down times (month 1..12, full year) and
 * seconds since 1970-01-01 00:00:00 UTC. */
#include "bootwatch.h"

BOOTWATCH_EXPORT const char month_name[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static const unsigned char kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
/* Row 1 is for leap years. An entry is the number of days before that month, so March, index 2,
   has 59 or 60. */
static const unsigned short kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

static int is_leap_year(long long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Counts the leap years from year 1 on; for 1969 that is 492 - 19 + 4 = 477. */
static long long leaps_through_end_of(long long year) { return year / 4 - year / 100 + year / 400; }

/* A month outside 0..11 has no days: the tables are not read past their end. */
BOOTWATCH_EXPORT int month_days(int month, unsigned year) {
  if (month < 0 || month > 11) return 0;
  return kDaysInMonth[month] + (month == 1 && is_leap_year(year));
}

/* The day counts from 1 but month and result count from 0: 1 March 2024 is (1, 2, 2024) and gives
   60 + 1 - 1 = 60. A month outside 0..11 gives -1. */
BOOTWATCH_EXPORT int year_days(int day, int month, unsigned year) {
  if (month < 0 || month > 11) return -1;
  return kDaysBeforeMonth[is_leap_year(year)][month] + day - 1;
}

BOOTWATCH_EXPORT void time_to_tm(int64_t seconds, struct tm* tm) {
  long long days = seconds / 86400;
  long long remainder = seconds - days * 86400;
  /* Day 0, 1 January 1970, was a Thursday, which is weekday 4. */
  tm->tm_wday = (int)((days + 4) % 7);

  /* Dividing by 365 ignores leap days, so the guess can be a year late. Day 19722 gives 2024,
     which starts on day 19723; the -1 left over moves the year back to 2023 and becomes day 364. */
  long long year = 1970 + days / 365;
  days -= (year - 1970) * 365 + leaps_through_end_of(year - 1) - leaps_through_end_of(1969);
  if (days < 0) {
    year -= 1;
    days += 365 + is_leap_year(year);
  }
  tm->tm_year = (int)year;
  /* Counts from 1 here, whereas year_days counts from 0. */
  tm->tm_yday = (int)days + 1;

  int month = 0;
  while (month < 11 && days >= month_days(month, (unsigned)year)) {
    days -= month_days(month, (unsigned)year);
    month++;
  }
  tm->tm_mon = month + 1;
  tm->tm_mday = (int)days + 1;

  tm->tm_hour = (int)(remainder / 3600);
  remainder -= tm->tm_hour * 3600LL;
  tm->tm_min = (int)(remainder / 60);
  tm->tm_sec = (int)(remainder - tm->tm_min * 60LL);
  tm->tm_isdst = 0;
}

BOOTWATCH_EXPORT int valid_tm(const struct tm* tm) {
  /* The year is an offset from 1900 but the month is still 1..12, hence the - 1 for month_days,
     which counts from 0. */
  unsigned full_year = (unsigned)tm->tm_year + 1900;
  if (tm->tm_year < 70) return 0;
  if (tm->tm_mon < 1 || tm->tm_mon > 12) return 0;
  if (tm->tm_mday < 1 || tm->tm_mday > month_days(tm->tm_mon - 1, full_year)) return 0;
  /* As unsigned, a negative value becomes very large, so one comparison covers both ends. A leap
     second, 60, is refused. */
  if ((unsigned)tm->tm_hour >= 24 || (unsigned)tm->tm_min >= 60 || (unsigned)tm->tm_sec >= 60)
    return 0;
  return 1;
}

/* Gauss's formula, with March as the first month so that the leap day falls
 * at the end of the year. */
BOOTWATCH_EXPORT int tm_to_time(const struct tm* tm, uint64_t* seconds) {
  long long month = tm->tm_mon;
  long long year = tm->tm_year;
  /* January and February become months 11 and 12 of the year before, and March becomes 1. */
  if (month <= 2) {
    month += 10;
    year -= 1;
  } else {
    month -= 2;
  }
  /* 1 January 1970 is month 11 of 1969: 718685 + 492 - 19 + 4 + 336 + 1 - 719499 = 0. The fields
     are not range-checked here. */
  long long days =
      year * 365 + year / 4 - year / 100 + year / 400 + 367 * month / 12 + tm->tm_mday - 719499;
  *seconds = (uint64_t)(((days * 24 + tm->tm_hour) * 60 + tm->tm_min) * 60 + tm->tm_sec);
  return BOOTWATCH_OK;
}

/*
 * Checks the calendar functions against known dates and against one another. The units differ
 * between them: time_to_tm gives the full year and months from 1, the valid_tm cases use years
 * since 1900, and month_days and year_days count months from 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BootwatchTesting.h"
#include "bootwatch.h"

namespace {

using bootwatch_testing::Time;

// 2000-02-29 23:59:59 UTC: 30 years with 7 leap days, then January and 28
// days of February.
constexpr uint64_t kLeapDayEnd = (uint64_t(30 * 365 + 7 + 31 + 28) * 86400) + 86399;

std::vector<int> Fields(const tm& t) {
  return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday};
}

// Weekdays count from Sunday as 0 and days of the year from 1: 29 February 2000 is day 31 + 29 =
// 60. The last case is 2^32 - 1, the largest unsigned 32-bit time.
TEST(Calendar, SecondsToBrokenDownTime) {
  const struct {
    int64_t seconds;
    std::vector<int> fields;  // year, month, day, hour, minute, second, weekday, day of year
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 4, 1}},
      {int64_t(kLeapDayEnd), {2000, 2, 29, 23, 59, 59, 2, 60}},
      {int64_t(kLeapDayEnd) + 1, {2000, 3, 1, 0, 0, 0, 3, 61}},
      {1798761599, {2026, 12, 31, 23, 59, 59, 4, 365}},
      {4294967295, {2106, 2, 7, 6, 28, 15, 0, 38}},
  };
  for (const auto& c : cases) {
    tm t{};
    // Preset to 1 so that the 0 expected below proves time_to_tm writes the field.
    t.tm_isdst = 1;
    time_to_tm(c.seconds, &t);
    EXPECT_EQ(Fields(t), c.fields) << c.seconds;
    EXPECT_EQ(t.tm_isdst, 0);
  }
}

TEST(Calendar, BrokenDownTimeToSecondsAndBack) {
  tm epoch = Time(1970, 1, 1);
  uint64_t seconds = 99;
  ASSERT_EQ(tm_to_time(&epoch, &seconds), 0);
  EXPECT_EQ(seconds, 0u);

  tm leap = Time(2000, 2, 29, 23, 59, 59);
  tm_to_time(&leap, &seconds);
  EXPECT_EQ(seconds, kLeapDayEnd);

  // Every day from 1970 to 2106 converts both ways.
  for (int64_t day = 0; day < 49710; day++) {
    tm t{};
    // 3661 seconds is 01:01:01, which makes hour, minute and second all take part.
    time_to_tm(day * 86400 + 3661, &t);
    tm_to_time(&t, &seconds);
    ASSERT_EQ(seconds, uint64_t(day * 86400 + 3661)) << day;
  }
}

TEST(Calendar, Validity) {
  struct Case {
    int year;  // year - 1900
    int month, day, hour, minute, second;
    int valid;
  };
  // Year 104 is 2004, a leap year; 100 is 2000, leap because 400 divides it. Year 69 falls before
  // 1970, and second 60 is refused.
  const Case cases[] = {
      {104, 2, 29, 0, 0, 0, 1},     {103, 2, 29, 0, 0, 0, 0}, {100, 2, 29, 0, 0, 0, 1},
      {0, 2, 29, 0, 0, 0, 0},       {69, 1, 1, 0, 0, 0, 0},   {70, 1, 1, 0, 0, 0, 1},
      {126, 13, 1, 0, 0, 0, 0},     {126, 0, 1, 0, 0, 0, 0},  {126, 4, 31, 0, 0, 0, 0},
      {126, 12, 31, 23, 59, 59, 1}, {126, 1, 0, 0, 0, 0, 0},  {126, 1, 1, 24, 0, 0, 0},
      {126, 1, 1, 0, 60, 0, 0},     {126, 1, 1, 0, 0, 60, 0}, {126, 1, 1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    tm t = Time(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(valid_tm(&t), c.valid) << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                     << ":" << c.minute << ":" << c.second;
  }
}

TEST(Calendar, MonthAndYearDays) {
  EXPECT_EQ(month_days(1, 1900), 28);
  EXPECT_EQ(month_days(1, 2000), 29);
  EXPECT_EQ(month_days(1, 2024), 29);
  EXPECT_EQ(month_days(11, 2026), 31);
  EXPECT_EQ(month_days(12, 2026), 0) << "no month past December";
  EXPECT_EQ(month_days(-1, 2026), 0);
  EXPECT_EQ(year_days(1, 0, 2026), 0);
  // 1 March 2024 follows 31 + 29 days, giving 60: this count starts at 0, unlike the one from
  // time_to_tm.
  EXPECT_EQ(year_days(1, 2, 2024), 60);
  EXPECT_EQ(year_days(31, 11, 2026), 364);
}

}  // namespace

/*
 * Tests the keepalive and clock-setting operations against a fake device root and a fake clock
 * helper. The fixture enters a private IPC namespace and removes the semaphore set before each
 * test, or skips the test when it cannot. Most cases set the clock, write a stamp, run one
 * operation, then compare its code and the stamp read back. After each test the fixture checks
 * that the semaphore is free again.
 */
#include <gtest/gtest.h>
#include <sys/sem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BootwatchTesting.h"
#include "bootwatch.h"
#include "clock_operations.h"

namespace {

using bootwatch_testing::DeviceRoot;
using bootwatch_testing::FakeHelperOnPath;

class ClockOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    if (!bootwatch_testing::EnterPrivateIpcNamespace(&whyNot)) GTEST_SKIP() << whyNot;
    bootwatch_testing::RemoveSemaphoreSet();
  }

  void TearDown() override {
    // Every operation gives semaphore 0 back, whatever it answered.
    int semid = semget(key_t(BOOTWATCH_SEMAPHORE_KEY), 0, 0);
    // No set exists if the test was skipped or never took the semaphore, and then there is nothing
    // to check.
    if (semid >= 0) {
      EXPECT_EQ(semctl(semid, BOOTWATCH_SEM_KEEPALIVE, GETVAL), 1);
    }
  }

  void Stamp(int month, int day, int hour, int minute, int second) {
    tm stamp = bootwatch_testing::Time(0, month, day, hour, minute, second);
    ASSERT_EQ(write_keepalive(&stamp), 0);
  }

  // Leaves the year out, since the operations take it from the clock.
  std::vector<int> StoredStamp() {
    tm stamp{};
    EXPECT_EQ(read_keepalive(&stamp), 0);
    return {stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec};
  }

  DeviceRoot root_;
  FakeHelperOnPath fake_;
};

// The fourth case is one second later than the clock, so the stamp dates to 2025 and is a year
// less one second old. In the last, February 29 becomes March 1, 2025, which is 306 days before
// January 1, 2026.
TEST_F(ClockOperationsTest, ElapsedTimeDatesTheStampAtOrBeforeTheClock) {
  const struct {
    const char* clock;
    int stamp[5];  // month, day, hour, minute, second
    uint64_t elapsed;
  } cases[] = {
      {"2027-01-01 00:10:00", {12, 31, 23, 50, 0}, 1200},
      {"2026-06-01 12:00:00", {6, 1, 11, 59, 0}, 60},
      {"2026-06-01 12:00:00", {6, 1, 12, 0, 0}, 0},
      {"2026-06-01 12:00:00", {6, 1, 12, 0, 1}, 365 * 86400 - 1},
      // A leap day dated in the common year before counts as March 1.
      {"2026-01-01 00:00:00", {2, 29, 0, 0, 0}, 306 * 86400},
  };
  for (const auto& c : cases) {
    root_.SetClock(c.clock);
    Stamp(c.stamp[0], c.stamp[1], c.stamp[2], c.stamp[3], c.stamp[4]);
    uint64_t elapsed = 0;
    ASSERT_EQ(keepalive_time_elapsed(&elapsed), 0) << c.clock;
    EXPECT_EQ(elapsed, c.elapsed) << c.clock;
  }
}

TEST_F(ClockOperationsTest, ADamagedStampOrClockFails) {
  root_.SetClock("2026-06-01 12:00:00");
  Stamp(6, 1, 11, 59, 0);
  std::vector<uint8_t> stamp = root_.Nvram();
  // One flipped bit makes the stamp unreadable. The elapsed call then returns before it writes its
  // result, which is why the 77 survives.
  root_.SetNvram(4, {uint8_t(stamp[4] ^ 1)});
  uint64_t elapsed = 77;
  EXPECT_EQ(keepalive_time_elapsed(&elapsed), 1);
  EXPECT_EQ(keepalive_is_valid(), 0);
  EXPECT_EQ(elapsed, 77u);

  // With a good stamp back in place, the clock helper is what fails. Its code 5 is passed on
  // unchanged, and refresh returns before it writes.
  Stamp(6, 1, 11, 59, 0);
  setenv("FAKE_HWCLOCK", "fail", 1);
  EXPECT_EQ(keepalive_time_elapsed(&elapsed), 5);
  EXPECT_EQ(keepalive_refresh(), 5);
  EXPECT_EQ(StoredStamp(), (std::vector<int>{6, 1, 11, 59, 0}));
}

// Relies on write_keepalive storing impossible dates as given, so that keepalive_is_valid is what
// rejects them.
TEST_F(ClockOperationsTest, ValidityChecksTheDateInALeapYear) {
  const struct {
    int month, day, hour, minute, second;
    int valid;
  } cases[] = {
      {2, 29, 23, 59, 59, 1}, {2, 30, 0, 0, 0, 0}, {4, 31, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},
      {12, 31, 0, 0, 0, 1},   {1, 1, 24, 0, 0, 0}, {1, 1, 0, 60, 0, 0},
  };
  for (const auto& c : cases) {
    Stamp(c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(keepalive_is_valid(), c.valid) << c.month << "/" << c.day;
  }
}

TEST_F(ClockOperationsTest, RefreshStampsTheClocksTime) {
  root_.SetClock("2026-11-28 17:15:58");
  ASSERT_EQ(keepalive_refresh(), 0);
  EXPECT_EQ(StoredStamp(), (std::vector<int>{11, 28, 17, 15, 58}));
  // The clock can still be read here, so the 1 comes from writing the stamp.
  std::remove(root_.Path("dev/nvram").c_str());
  EXPECT_EQ(keepalive_refresh(), 1);
}

TEST_F(ClockOperationsTest, SettingTheClockKeepsTheStampsAge) {
  root_.SetClock("2026-03-01 10:00:00");
  // One hour old at 10:00, so it has to land on 11:00 once the clock says 12:00.
  Stamp(3, 1, 9, 0, 0);
  ASSERT_EQ(set_rtc_time(2026, 3, 1, 12, 0, 0), 0);
  EXPECT_EQ(root_.Clock(), "2026-03-01 12:00:00");
  EXPECT_EQ(StoredStamp(), (std::vector<int>{3, 1, 11, 0, 0}));

  // Back across a year end: the stamp keeps its distance of 2 h 10 min.
  root_.SetClock("2027-01-01 01:00:00");
  Stamp(12, 31, 22, 50, 0);
  ASSERT_EQ(set_rtc_time(2026, 6, 1, 0, 0, 0), 0);
  EXPECT_EQ(StoredStamp(), (std::vector<int>{5, 31, 21, 50, 0}));

  // A shift to before 1970 keeps the old clock time instead.
  root_.SetClock("1970-01-01 01:00:00");
  // December 31 is later than the clock, so it dates to 1969, 25 hours back. Moved along with a
  // clock set to second 0, it would fall 90,000 seconds before 1970.
  Stamp(12, 31, 0, 0, 0);
  ASSERT_EQ(set_rtc_time(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(StoredStamp(), (std::vector<int>{1, 1, 1, 0, 0}));
}

// With either the old time or the stamp unreadable there is no age to keep, so the stamp becomes
// the new clock time.
TEST_F(ClockOperationsTest, SettingTheClockWithoutAnOldTimeOrStampStampsTheNewTime) {
  root_.SetClock("not a time");
  Stamp(3, 1, 9, 0, 0);
  ASSERT_EQ(set_rtc_time(2026, 7, 14, 8, 30, 0), 0);
  EXPECT_EQ(StoredStamp(), (std::vector<int>{7, 14, 8, 30, 0}));

  root_.SetClock("2026-07-14 08:30:00");
  root_.SetNvram(0, {0, 0, 0, 0, 1});  // a CRC that does not match
  ASSERT_EQ(set_rtc_time(2026, 8, 1, 0, 0, 0), 0);
  EXPECT_EQ(StoredStamp(), (std::vector<int>{8, 1, 0, 0, 0}));
}

TEST_F(ClockOperationsTest, AFailureLeavesTheStampAsItWas) {
  root_.SetClock("2026-03-01 10:00:00");
  Stamp(3, 1, 9, 0, 0);
  std::remove(root_.Path("dev/rtc0").c_str());
  // The failed clock write returns before the stamp is reached.
  EXPECT_EQ(set_rtc_time(2026, 3, 1, 12, 0, 0), 1) << "no clock device";
  EXPECT_EQ(StoredStamp(), (std::vector<int>{3, 1, 9, 0, 0}));
}

TEST_F(ClockOperationsTest, NothingIsTouchedWhileAnotherProcessHoldsTheClock) {
  root_.SetClock("2026-03-01 10:00:00");
  Stamp(3, 1, 9, 0, 0);
  // While this holds the semaphore, the take times out and set_rtc_time answers 3 before it reads
  // or writes anything.
  bootwatch_testing::SemaphoreHolder holder;
  ASSERT_EQ(holder.Hold(BOOTWATCH_SEM_KEEPALIVE), 0);
  EXPECT_EQ(set_rtc_time(2026, 3, 1, 12, 0, 0), 3);
  EXPECT_EQ(root_.Clock(), "2026-03-01 10:00:00");
  EXPECT_EQ(StoredStamp(), (std::vector<int>{3, 1, 9, 0, 0}));
  // Has to come before TearDown, which expects the semaphore's value to be 1.
  holder.Release();
}

}  // namespace

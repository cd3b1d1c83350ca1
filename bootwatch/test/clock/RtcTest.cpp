/*
 * Drives write_rtc through a scripted backend to check the converted fields, the retries on EBUSY
 * and the immediate failure on other errors. The backend is a table of plain function pointers, so
 * its state is static and SetUp must reset it before each fixture test. TearDown restores the
 * built-in backend, which the last test uses on a text file.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "BootwatchTesting.h"
#include "bootwatch.h"
#include "clock/rtc_backend.h"

namespace {

using bootwatch_testing::DeviceRoot;
using bootwatch_testing::MonotonicSeconds;

// A clock device that answers each open with the next errno of a script.
struct ScriptedDevice {
  static inline int opens = 0;
  static inline int busyOpens = 0;  // opens answered EBUSY before one succeeds
  static inline int failure = 0;    // errno after the busy ones; 0 opens
  static inline rtc_time lastSet{};
  static inline bool refuse = false;

  static int Open(const char*) {
    opens++;
    // With busyOpens at 10, opens 1 to 10 fail and the 11th goes on to the failure check.
    if (opens <= busyOpens) {
      errno = EBUSY;
      return -1;
    }
    if (failure) {
      errno = failure;
      return -1;
    }
    // Not a real descriptor: write_rtc needs just a non-negative number, and Set and Close ignore
    // it.
    return 42;
  }
  static int Set(int, const rtc_time* time) {
    lastSet = *time;
    return refuse ? -1 : 0;
  }
  static void Close(int) {}
};

const bootwatch_rtc_backend kScripted = {ScriptedDevice::Open, ScriptedDevice::Set,
                                         ScriptedDevice::Close};

class RtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedDevice::opens = 0;
    ScriptedDevice::busyOpens = 0;
    ScriptedDevice::failure = 0;
    ScriptedDevice::refuse = false;
    bootwatch_set_rtc_backend(&kScripted);
  }
  void TearDown() override { bootwatch_set_rtc_backend(nullptr); }
};

TEST_F(RtcTest, SetsTheKernelsTimeRecord) {
  ASSERT_EQ(write_rtc(2026, 12, 31, 23, 59, 58), 0);
  const rtc_time& set = ScriptedDevice::lastSet;
  // The kernel's record counts years from 1900 and months from 0: 2026 becomes 126 and December
  // 11.
  EXPECT_EQ(set.tm_year, 126);
  EXPECT_EQ(set.tm_mon, 11);
  EXPECT_EQ(set.tm_mday, 31);
  EXPECT_EQ(set.tm_hour, 23);
  EXPECT_EQ(set.tm_min, 59);
  EXPECT_EQ(set.tm_sec, 58);
  EXPECT_EQ(set.tm_wday + set.tm_yday + set.tm_isdst, 0);

  ScriptedDevice::refuse = true;
  EXPECT_EQ(write_rtc(2026, 1, 1, 0, 0, 0), 1);
}

TEST_F(RtcTest, ABusyDeviceIsRetriedForOneSecond) {
  ScriptedDevice::busyOpens = 10;
  EXPECT_EQ(write_rtc(2026, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(ScriptedDevice::opens, 11);

  // Cleared because the 11 opens above would otherwise count towards the 51 expected below.
  ScriptedDevice::opens = 0;
  ScriptedDevice::busyOpens = 1000;
  double start = MonotonicSeconds();
  EXPECT_EQ(write_rtc(2026, 1, 1, 0, 0, 0), 1);
  double elapsed = MonotonicSeconds() - start;
  // One first open plus 50 retries. The 50 pauses of 20 ms add up to the one-second lower bound.
  EXPECT_EQ(ScriptedDevice::opens, 51);
  EXPECT_GE(elapsed, 1.0);
  // Pauses of the wrong unit (0.2 s or more each) take ten seconds and more;
  // a loaded machine adds only wake-up delays to 50 pauses of 20 ms.
  EXPECT_LT(elapsed, 8.0) << "about 50 pauses of 20 ms";
}

TEST_F(RtcTest, AnAbsentDeviceFailsAtOnce) {
  ScriptedDevice::failure = ENOENT;
  EXPECT_EQ(write_rtc(2026, 1, 1, 0, 0, 0), 1);
  EXPECT_EQ(ScriptedDevice::opens, 1);
}

TEST(RtcDevice, TheTestClockIsTheTextFileUnderTheDeviceRoot) {
  DeviceRoot root;
  ASSERT_EQ(write_rtc(2027, 1, 2, 3, 4, 5), 0);
  EXPECT_EQ(root.Clock(), "2027-01-02 03:04:05");
  // With the file gone the open must fail, not create a new clock.
  std::remove(root.Path("dev/rtc0").c_str());
  EXPECT_EQ(write_rtc(2027, 1, 2, 3, 4, 5), 1);
}

}  // namespace

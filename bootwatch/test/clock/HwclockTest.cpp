/*
 * Runs the hwclock functions against a fake helper on the PATH, whose behaviour the FAKE_HWCLOCK
 * variable selects. read_hwclock and write_hwclock are tested through that helper, while
 * run_hwclock is also given ordinary commands to check captured output, exit status and the
 * deadline. Helper failures are expected as result 5, and tests that start failing, flooding or
 * hanging helpers also check that no child process remains.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "BootwatchTesting.h"
#include "bootwatch.h"

namespace {

using bootwatch_testing::DeviceRoot;
using bootwatch_testing::FakeHelperOnPath;
using bootwatch_testing::MonotonicSeconds;

class HwclockTest : public ::testing::Test {
 protected:
  // Makes the fake helper print text verbatim for "hwclock -r".
  void Prints(const std::string& text) {
    // Passed through the environment because the helper is a separate process, which inherits it
    // when started.
    setenv("FAKE_HWCLOCK", "print", 1);
    setenv("FAKE_HWCLOCK_OUTPUT", text.c_str(), 1);
  }

  DeviceRoot root_;
  FakeHelperOnPath fake_;
};

std::vector<int> Fields(const tm& t) {
  return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// No child of the test process is left, ended or not.
void ExpectNoChildLeft() {
  int status;
  // waitpid would return 0 for a child still running and a process id for one ended but not yet
  // collected. Only -1 with ECHILD means there is no child at all.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The cases cover an error line before the time, a blank first line, a last line without a
// newline, and full day and month names with no fraction after the year.
TEST_F(HwclockTest, ReadsTheFirstLineThatScans) {
  const struct {
    const char* output;
    std::vector<int> fields;
  } cases[] = {
      {"Sun Dec 13 13:22:08 2026  0.000000 seconds\n", {2026, 12, 13, 13, 22, 8}},
      {"hwclock: settimeofday: Invalid argument\nMon Feb 29 23:59:59 2028  -0.5 seconds\n",
       {2028, 2, 29, 23, 59, 59}},
      {"\nThu Jan  1 00:00:00 1970  0.000000 seconds", {1970, 1, 1, 0, 0, 0}},
      {"Wednesday December 2 01:02:03 2026\n", {2026, 12, 2, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    Prints(c.output);
    tm t{};
    t.tm_wday = 5;
    ASSERT_EQ(read_hwclock(&t), 0) << c.output;
    EXPECT_EQ(Fields(t), c.fields) << c.output;
    EXPECT_EQ(t.tm_wday, 5) << "fields the helper does not give are left alone";
  }
}

TEST_F(HwclockTest, OutputWithoutAUsableLineIsAHelperFailure) {
  // Besides empty output, the cases hold a month name that is not English, one cut to two letters,
  // a time without seconds and overlong names.
  for (const char* output : {
           "",
           "Sun Dez 13 13:22:08 2026\n",
           "Sun De 13 13:22:08 2026\n",
           "Sun Dec 13 13:22 2026\n",
           // Names past 11 characters are cut, and the rest no longer scans.
           "Sundayyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy Dec 13 13:22:08 2026\n",
           "Sun Decemberrrrrrrrrrrrrrrrrrrrrrrrrrr 13 13:22:08 2026\n",
       }) {
    Prints(output);
    tm t{};
    EXPECT_EQ(read_hwclock(&t), 5) << output;
  }
}

TEST_F(HwclockTest, ReadsAndWritesTheClockThroughTheHelper) {
  root_.SetClock("2026-12-13 13:22:08");
  tm t{};
  ASSERT_EQ(read_hwclock(&t), 0);
  EXPECT_EQ(Fields(t), (std::vector<int>{2026, 12, 13, 13, 22, 8}));

  // The clock still holds the fixed December date here, so a reading close to the system time
  // below must come from this write.
  ASSERT_EQ(write_hwclock(), 0);
  ASSERT_EQ(read_hwclock(&t), 0);
  uint64_t clock;
  tm_to_time(&t, &clock);
  EXPECT_NEAR(double(clock), double(time(nullptr)), 5) << "set from the system time";

  setenv("FAKE_HWCLOCK", "fail", 1);
  EXPECT_EQ(read_hwclock(&t), 5);
  EXPECT_EQ(write_hwclock(), 5);
  ExpectNoChildLeft();
}

TEST_F(HwclockTest, RunCapturesOutputAndStatus) {
  char buf[BOOTWATCH_HWCLOCK_BUFFER];
  int len = -1;
  char* echo[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>("echo out; echo err >&2"), nullptr};
  // One line goes to each output stream, and both must arrive in the same buffer in the order
  // written.
  ASSERT_EQ(run_hwclock("sh", echo, buf, &len), 0);
  EXPECT_EQ(std::string(buf, size_t(len)), "out\nerr\n");

  char* silent[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(run_hwclock("true", silent, buf, &len), 0);
  EXPECT_EQ(len, 0);

  char* failing[] = {const_cast<char*>("false"), nullptr};
  EXPECT_EQ(run_hwclock("false", failing, buf, &len), 5);
  // The shell kills itself, so it ends by a signal and has no exit code. That must count as a
  // failure just like a non-zero exit or a program that cannot be found.
  char* killed[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("kill -9 $$"), nullptr};
  EXPECT_EQ(run_hwclock("sh", killed, buf, &len), 5);
  char* missing[] = {const_cast<char*>("no-such-helper-here"), nullptr};
  EXPECT_EQ(run_hwclock("no-such-helper-here", missing, buf, &len), 5);
  ExpectNoChildLeft();
}

TEST_F(HwclockTest, AFloodingHelperIsDrainedAndCut) {
  root_.SetClock("2026-12-13 13:22:08");
  setenv("FAKE_HWCLOCK", "flood", 1);
  tm t{};
  ASSERT_EQ(read_hwclock(&t), 0);
  EXPECT_EQ(Fields(t), (std::vector<int>{2026, 12, 13, 13, 22, 8}));

  char buf[BOOTWATCH_HWCLOCK_BUFFER];
  int len = -1;
  // One mebibyte is far more than the buffer, so the rest must be read and dropped for the
  // pipeline to end normally. The length stops at the buffer size minus 1, leaving room for the
  // NUL that the string comparison below relies on.
  char* flood[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                   const_cast<char*>("head -c 1048576 /dev/zero | tr '\\0' x"), nullptr};
  ASSERT_EQ(run_hwclock("sh", flood, buf, &len), 0);
  EXPECT_EQ(len, BOOTWATCH_HWCLOCK_BUFFER - 1);
  EXPECT_EQ(std::string(buf), std::string(BOOTWATCH_HWCLOCK_BUFFER - 1, 'x'));
  ExpectNoChildLeft();
}

TEST_F(HwclockTest, AHangingHelperIsKilledAtTheDeadline) {
  setenv("FAKE_HWCLOCK", "hang", 1);
  tm t{};
  double start = MonotonicSeconds();
  EXPECT_EQ(read_hwclock(&t), 5);
  double elapsed = MonotonicSeconds() - start;
  // The bounds fit a deadline of about three seconds: the lower one catches a helper killed too
  // early, the upper one allows for a slow machine.
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, 4.5);
  ExpectNoChildLeft();

  // A helper that closes its output but does not end is killed as well.
  char buf[BOOTWATCH_HWCLOCK_BUFFER];
  int len;
  // Closing both streams gives the reader end of file at once, so the deadline must also cover the
  // wait for the process to end. The second exec replaces the shell with sleep, so the kill
  // reaches sleep itself and leaves no orphan.
  char* quiet[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                   const_cast<char*>("exec >&- 2>&-; exec sleep 600"), nullptr};
  EXPECT_EQ(run_hwclock("sh", quiet, buf, &len), 5);
  ExpectNoChildLeft();
}

}  // namespace

#include "RestartPause.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using std::chrono::seconds;
using vemto::host::kFirstRestartPause;
using vemto::host::kLongestRestartPause;
using vemto::host::NextRestartPause;
using Up = std::optional<std::chrono::steady_clock::duration>;

// The pauses of `tries` tries in a row, each up for `upFor`.
std::vector<long> Pauses(int tries, Up upFor) {
  std::vector<long> pauses;
  seconds pause{0};
  for (int i = 0; i < tries; ++i) {
    pause = NextRestartPause(pause, upFor);
    pauses.push_back(long(pause.count()));
  }
  return pauses;
}

TEST(RestartPause, TriesThatNeverCameUpOrFellAtOnceGrowToTheLongestAndStayThere) {
  const std::vector<long> expected = {1, 2, 4, 8, 16, 32, 60, 60, 60, 60};
  // Fork failing, a process ended before it was ready, and one up only
  // briefly: each is a failed try.
  for (Up upFor : {Up(), Up(seconds(0)), Up(seconds(5)), Up(kLongestRestartPause)})
    EXPECT_EQ(expected, Pauses(int(expected.size()), upFor));
}

TEST(RestartPause, AProcessUpLongerThanTheLongestPauseStartsANewRunOfTries) {
  struct Row {
    seconds last;
    Up upFor;
    seconds next;
  } rows[] = {
      {seconds(0), Up(), kFirstRestartPause},
      {seconds(60), Up(seconds(61)), kFirstRestartPause},
      {seconds(32), Up(seconds(3600)), kFirstRestartPause},
      {seconds(32), Up(seconds(59)), seconds(60)},
      {seconds(60), Up(), seconds(60)},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.next, NextRestartPause(row.last, row.upFor))
        << row.last.count() << " s, up " << (row.upFor ? "some" : "never");
}

}  // namespace

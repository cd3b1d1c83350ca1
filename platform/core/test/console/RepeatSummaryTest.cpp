#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemto/Clock.h"
#include "vemto/RepeatSummary.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kCheck = "'NS_ENSURE_SUCCESS(rv, rv) failed'";

class RepeatSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { vemto::clock::UseVirtualTime(0); }
  void TearDown() override { vemto::clock::UseRealTime(); }

  // Everything written for `lines`, in order.
  Lines Feed(const Lines& lines, const std::string& origin = "a.cpp:1") {
    Lines written;
    for (const std::string& line : lines)
      for (std::string& text : mSummary.Take(line, origin)) written.push_back(std::move(text));
    return written;
  }

  vemto::RepeatSummary mSummary;
};

TEST_F(RepeatSummaryTest, FloodOfOneLineIsOneLineAndOneCount) {
  EXPECT_EQ(Lines{kCheck}, Feed(Lines(5000, kCheck)));
  vemto::clock::Advance(999);
  EXPECT_EQ(Lines{}, Feed({kCheck}));  // still the same second
  vemto::clock::Advance(1);
  EXPECT_EQ((Lines{kCheck + " repeated 5000 times", kCheck}), Feed({kCheck}));
  // The window starts again at the copy written; a lone line owes nothing.
  vemto::clock::Advance(1000);
  EXPECT_EQ(Lines{kCheck}, Feed({kCheck}));
}

TEST_F(RepeatSummaryTest, DifferentLinesAreNeverMerged) {
  const std::string other = "'NS_ENSURE_TRUE(ready) failed'";
  // Other texts, and one text from other places, each come out once.
  EXPECT_EQ((Lines{kCheck, other}), Feed({kCheck, other}));
  EXPECT_EQ(Lines{kCheck}, Feed({kCheck}, "b.cpp:7"));
  // Two lines taking turns are each counted on their own.
  Lines turns;
  for (int i = 0; i < 100; ++i) turns.insert(turns.end(), {kCheck, other});
  EXPECT_EQ(Lines{}, Feed(turns));
  vemto::clock::Advance(1000);
  EXPECT_EQ((Lines{other + " repeated 100 times", other, kCheck + " repeated 100 times", kCheck}),
            Feed({other, kCheck}));
}

TEST_F(RepeatSummaryTest, ResetForgetsCountedRepeats) {
  Feed({kCheck, kCheck});
  mSummary.Reset();
  EXPECT_EQ(Lines{kCheck}, Feed({kCheck}));
}

TEST_F(RepeatSummaryTest, BeyondTheFollowedLinesEveryLineIsWritten) {
  for (size_t i = 0; i < vemto::RepeatSummary::kFollowedLines; ++i)
    Feed({"line " + std::to_string(i)});
  EXPECT_EQ((Lines{"new", "new"}), Feed({"new", "new"}));
  // Once their window is over, the quiet ones make room again.
  vemto::clock::Advance(1000);
  EXPECT_EQ(Lines{"newer"}, Feed({"newer", "newer"}));
}

}  // namespace

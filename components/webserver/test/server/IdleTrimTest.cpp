// The server's trim once it is idle: what the allocator holds free is given
// back once the last connection has ended and no connection has opened or
// ended for the quiet spell; once a spell, never while one is open, and not
// at all once the server is gone. The quiet spell runs on virtual time.
#include "server/IdleTrim.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"

namespace {

using vemto::webserver::IdleTrim;

constexpr int64_t kQuiet = IdleTrim::kQuietMs;

class IdleTrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    vemto::clock::UseVirtualTime(0);
  }
  void TearDown() override { vemto::core::Shutdown(); }

  void Wait(int64_t ms) {
    vemto::clock::Advance(ms);
    ASSERT_TRUE(vemto::test::DrainEvents());
  }
};

// One step of a server's life, and the trims made once it is done.
struct Step {
  enum Kind { Open, End, Wait } kind;
  int64_t ms;
  int trimsAfter;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(IdleTrimTest, GivesBackOnceAQuietSpellFollowsTheLastEnd) {
  const Case cases[] = {
      {"never a connection", {{Step::Wait, 3 * kQuiet, 0}}},
      {"the last end, then the quiet spell",
       {{Step::Open, 0, 0}, {Step::End, 0, 0}, {Step::Wait, kQuiet - 1, 0}, {Step::Wait, 1, 1}}},
      {"one trim a spell",
       {{Step::Open, 0, 0},
        {Step::End, 0, 0},
        {Step::Wait, kQuiet, 1},
        {Step::Wait, 5 * kQuiet, 1}}},
      {"one still open",
       {{Step::Open, 0, 0},
        {Step::Open, 0, 0},
        {Step::End, 0, 0},
        {Step::Wait, 3 * kQuiet, 0},
        {Step::End, 0, 0},
        {Step::Wait, kQuiet, 1}}},
      {"busy again when the spell ends",
       {{Step::Open, 0, 0},
        {Step::End, 0, 0},
        {Step::Wait, kQuiet / 2, 0},
        {Step::Open, 0, 0},
        {Step::Wait, kQuiet, 0},
        {Step::End, 0, 0},
        {Step::Wait, kQuiet, 1}}},
      {"a connection that came and went starts the spell again",
       {{Step::Open, 0, 0},
        {Step::End, 0, 0},
        {Step::Wait, kQuiet - 100, 0},
        {Step::Open, 0, 0},
        {Step::End, 0, 0},
        {Step::Wait, 100, 0},
        {Step::Wait, kQuiet - 101, 0},
        {Step::Wait, 1, 1}}},
      {"two spells, two trims",
       {{Step::Open, 0, 0},
        {Step::End, 0, 0},
        {Step::Wait, kQuiet, 1},
        {Step::Open, 0, 1},
        {Step::End, 0, 1},
        {Step::Wait, kQuiet, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int trims = 0;
    IdleTrim trim([&trims] { ++trims; });
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      if (step.kind == Step::Open) trim.Opened();
      if (step.kind == Step::End) trim.Ended();
      if (step.kind == Step::Wait) Wait(step.ms);
      EXPECT_EQ(step.trimsAfter, trims);
    }
    // What the case armed runs out before the next case's clock.
    Wait(3 * kQuiet);
  }
}

TEST_F(IdleTrimTest, AServerGoneBeforeTheSpellEndsGivesNothingBack) {
  int trims = 0;
  auto trim = std::make_unique<IdleTrim>([&trims] { ++trims; });
  trim->Opened();
  trim->Ended();
  trim.reset();
  Wait(3 * kQuiet);
  EXPECT_EQ(0, trims);
}

}  // namespace

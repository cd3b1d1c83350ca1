// The logging sequence every component uses (Log4Sequence.h).
#include "Log4Sequence.h"

#include <string>

#include "LogServiceFixture.h"
#include "nsILog4Level.h"
#include "nsILog4LevelUtil.h"

namespace {

// Runs the logging and precondition macros and reads the results from recorders. The fixture gets
// the logger "component", attaches a recorder and clears the logger's own level, so that each test
// starts from the inherited one. The tests cover level and caller location, the skipping of
// disabled messages, the cutting of long texts, and the warnings that failed preconditions leave
// on the logger "debug".
class Log4SequenceTest : public LogServiceTest {
 protected:
  void SetUp() override {
    LogServiceTest::SetUp();
    mLogger = vemto::logservice::GetLogger("component");
    ASSERT_TRUE(mLogger);
    mRecorder = Record("component");
    // Levels outlive a test when several run in one process.
    ASSERT_EQ(NS_OK, mLogger->SetLevel(nullptr));
  }
  void TearDown() override {
    mLogger = nullptr;
    LogServiceTest::TearDown();
  }

  // The name must be spelled exactly as a known level: ToLevel reports no error for an unknown one
  // but falls back to DEBUG.
  void SetLevel(nsILog4Logger* logger, const char* name) {
    nsCOMPtr<nsILog4Service> service = Service();
    nsCOMPtr<nsILog4LevelUtil> levels;
    ASSERT_EQ(NS_OK, service->GetLevelUtil(getter_AddRefs(levels)));
    nsCOMPtr<nsILog4Level> level;
    ASSERT_EQ(NS_OK, levels->ToLevel(name, getter_AddRefs(level)));
    ASSERT_EQ(NS_OK, logger->SetLevel(level));
  }

  nsCOMPtr<nsILog4Logger> mLogger;
  std::shared_ptr<RecordingAppender> mRecorder;
};

TEST_F(Log4SequenceTest, EachMacroLogsAtItsLevelWithTheCallersLocation) {
  // The line of the first macro below. Event i is expected at this line plus i, so the five calls
  // must stay on consecutive lines in this order, with nothing between them.
  const int line = __LINE__ + 1;
  LOG4_DEBUG(mLogger, "d");
  LOG4_INFO(mLogger, "i %d", 1);
  LOG4_WARN(mLogger, "w");
  LOG4_ERROR(mLogger, "e %s", "x");
  LOG4_FATAL(mLogger, "f");
  auto events = mRecorder->Events();
  // Stops the test on a wrong count, since the loop indexes two arrays of five by the number of
  // events.
  ASSERT_EQ(5u, events.size());
  const char* levels[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  const char* messages[] = {"d", "i 1", "w", "e x", "f"};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(levels[i], events[i].level);
    EXPECT_EQ(messages[i], events[i].message);
    EXPECT_EQ(__FILE__, events[i].file);
    EXPECT_EQ(line + static_cast<int>(i), events[i].line);
    // The test macro turns the body into a method called TestBody, and that is the function the
    // location names.
    EXPECT_EQ("TestBody", events[i].function);
  }
}

TEST_F(Log4SequenceTest, DisabledLevelMakesNothing) {
  SetLevel(mLogger, "ERROR");
  int evaluated = 0;
  // Counts how often a macro evaluates its argument: 0 after the two disabled calls, 1 after the
  // enabled one.
  auto count = [&] { return ++evaluated; };
  LOG4_DEBUG(mLogger, "%d", count());
  LOG4_WARN(mLogger, "%d", count());
  EXPECT_EQ(0, evaluated);  // the arguments wait for the level question
  EXPECT_TRUE(mRecorder->Events().empty());
  LOG4_ERROR(mLogger, "%d", count());
  EXPECT_EQ(1, evaluated);
  // A null logger must be skipped quietly; getting past the next line is the whole check.
  nsILog4Logger* none = nullptr;
  LOG4_ERROR(none, "no logger, no message");
}

TEST_F(Log4SequenceTest, TextIsLiteralOrFormattedAndCutAt499Bytes) {
  const std::string outside = "50%d %s %n";
  struct Case {
    std::string expected;
    std::function<void()> log;
  };
  const std::string long499(499, 'a');
  // The limit is tried from both sides: 498 and 499 bytes pass whole, 500 lose the last one, and
  // 400 + 400 keep the first text and 99 bytes of the second.
  const Case cases[] = {
      // Without arguments the text is not a format: "%" stays as written.
      {"100% sure %d", [&] { LOG4_WARN(mLogger, "100% sure %d"); }},
      // Outside text only ever travels as an argument.
      {outside, [&] { LOG4_WARN(mLogger, "%s", outside.c_str()); }},
      {std::string(498, 'a'), [&] { LOG4_WARN(mLogger, "%s", std::string(498, 'a').c_str()); }},
      {long499, [&] { LOG4_WARN(mLogger, "%s", std::string(499, 'a').c_str()); }},
      {long499, [&] { LOG4_WARN(mLogger, "%s", std::string(500, 'a').c_str()); }},
      {long499,
       [&] {
         LOG4_WARN(mLogger, "%s%s", std::string(400, 'a').c_str(), std::string(400, 'a').c_str());
       }},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty recorder, so the single event found belongs to it.
    mRecorder->Clear();
    c.log();
    auto events = mRecorder->Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(c.expected, events[0].message);
  }
}

// Functions that fail through each precondition check.
nsresult FailsSuccessCheck() {
  nsresult rv = NS_ERROR_FILE_NOT_FOUND;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
// The message quotes the condition as written here, so renaming a parameter of these functions
// changes the text expected below.
nsresult FailsTrueCheck(int value) {
  NS_ENSURE_TRUE(value == 3, NS_ERROR_ABORT);
  return NS_OK;
}
nsresult FailsArgPointer(int* out) {
  NS_ENSURE_ARG_POINTER(out);
  return NS_OK;
}
nsresult FailsArg(int count) {
  NS_ENSURE_ARG(count);
  return NS_OK;
}
nsresult FailsState(bool ready) {
  NS_ENSURE_STATE(ready);
  return NS_OK;
}
// The empty second argument becomes a plain return, which is how the macro serves a function
// without a result.
void FailsInVoid(bool ok) { NS_ENSURE_TRUE(ok, ); }

TEST_F(Log4SequenceTest, PreconditionChecksWarnOnTheDebugLogger) {
  auto debug = Record("debug");
  struct Case {
    std::function<nsresult()> call;
    nsresult expected;
    const char* text;
  };
  // The pointer, argument and state checks report themselves as NS_ENSURE_TRUE with their
  // condition; only the success check logs under its own name, with both arguments.
  const Case cases[] = {
      {FailsSuccessCheck, NS_ERROR_FILE_NOT_FOUND, "'NS_ENSURE_SUCCESS(rv, rv) failed'"},
      {[] { return FailsTrueCheck(4); }, NS_ERROR_ABORT, "'NS_ENSURE_TRUE(value == 3) failed'"},
      {[] { return FailsArgPointer(nullptr); }, NS_ERROR_INVALID_POINTER,
       "'NS_ENSURE_TRUE(out) failed'"},
      {[] { return FailsArg(0); }, NS_ERROR_INVALID_ARG, "'NS_ENSURE_TRUE(count) failed'"},
      {[] { return FailsState(false); }, NS_ERROR_UNEXPECTED, "'NS_ENSURE_TRUE(ready) failed'"},
      {[] {
         // The function returns nothing, so the lambda supplies NS_OK and only the logged text
         // shows that the check failed.
         FailsInVoid(false);
         return NS_OK;
       },
       NS_OK, "'NS_ENSURE_TRUE(ok) failed'"},
  };
  for (const Case& c : cases) {
    debug->Clear();
    EXPECT_EQ(c.expected, c.call());
    auto events = debug->Events();
    ASSERT_EQ(1u, events.size()) << c.text;
    EXPECT_EQ("WARN", events[0].level);
    EXPECT_EQ(c.text, events[0].message);
    EXPECT_EQ(__FILE__, events[0].file);
  }
  // Passing checks log nothing.
  debug->Clear();
  int value = 0;
  EXPECT_EQ(NS_OK, FailsTrueCheck(3));
  EXPECT_EQ(NS_OK, FailsArgPointer(&value));
  EXPECT_EQ(NS_OK, FailsState(true));
  // The recorder is not cleared between the three calls, so one look at the end covers them all.
  EXPECT_TRUE(debug->Events().empty());
}

}  // namespace

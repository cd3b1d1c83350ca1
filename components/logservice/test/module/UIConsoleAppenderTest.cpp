// The appender components, the UI console one in particular: what reaches
// the host's console for each level, and what never goes back there.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cxx/level.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/spi/loggingevent.h>

#include "ConsoleMessages.h"
#include "ModuleTestEnvironment.h"
#include "appenders/nsLog4AppenderConsole.h"
#include "appenders/nsLog4AppenderUIConsole.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsILog4Appender.h"
#include "nsILog4Layout.h"
#include "nsILog4LoggingEvent.h"
#include "vemto/TestMainLoop.h"

namespace {

// Feeds hand-made log4cxx events to the appender components and checks what comes out, as entries
// in the host's console or as text on standard output. Two helpers put native events and layouts
// behind the component interfaces that the appenders accept. Console messages arrive through the
// main thread, so a test appends, calls Settle() to let the deliveries finish, and only then looks
// at the collected entries. The last test covers the wrappers themselves, including wrong and
// missing native objects.
constexpr uint32_t kWaitMs = 10000;  // only to detect a hang

nsCOMPtr<nsILog4LoggingEvent> WrapEvent(const std::string& logger, const log4cxx::LevelPtr& level,
                                        const std::string& message) {
  nsCOMPtr<nsILog4LoggingEvent> wrapper = do_CreateInstance(NS_LOG4LOGGINGEVENT_CONTRACTID);
  // Declared with the base type because SetNative takes the address of exactly this kind of
  // pointer; the address of a shared_ptr to LoggingEvent would not convert.
  std::shared_ptr<log4cxx::helpers::Object> event = std::make_shared<log4cxx::spi::LoggingEvent>(
      logger, level, message, log4cxx::spi::LocationInfo::getLocationUnavailable());
  if (wrapper) wrapper->SetNative(&event);
  return wrapper;
}

nsCOMPtr<nsILog4Layout> WrapLayout(const std::string& pattern) {
  nsCOMPtr<nsILog4Layout> wrapper = do_CreateInstance(NS_LOG4LAYOUT_CONTRACTID);
  std::shared_ptr<log4cxx::helpers::Object> layout =
      std::make_shared<log4cxx::PatternLayout>(pattern);
  if (wrapper) wrapper->SetNative(&layout);
  return wrapper;
}

class UIConsoleAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new component for each test, so a layout set in one test does not carry over to the next.
    mComponent = do_CreateInstance(NS_LOG4APPENDERUICONSOLE_CONTRACTID);
    ASSERT_TRUE(mComponent);
    mConsole = new ConsoleMessages();
    mConsole->Start();
  }
  void TearDown() override { mConsole->Stop(); }

  // Appends a marker event after whatever the test appended and runs the
  // main thread until the marker arrives: everything posted before it has
  // been delivered by then.
  void Settle() {
    // The marker has to arrive as bare text, so a test that sets a layout must remove it before
    // calling Settle().
    mComponent->DoAppend(WrapEvent("marker", log4cxx::Level::getDebug(), "marker"));
    ASSERT_TRUE(
        vemto::test::RunMainLoopUntil([&] { return mConsole->Count("marker") > 0; }, kWaitMs));
    // Takes the marker out again, so the tests can count their own entries.
    std::erase_if(mConsole->mEntries, [](const ConsoleEntry& e) { return e.text == "marker"; });
  }

  nsCOMPtr<nsILog4Appender> mComponent;
  RefPtr<ConsoleMessages> mConsole;
};

TEST_F(UIConsoleAppenderTest, EachLevelReachesTheConsoleInItsForm) {
  struct Case {
    log4cxx::LevelPtr level;
    bool scriptError;
    uint32_t flags;
  };
  // Levels up to INFO arrive as plain messages and those from WARN on as script errors. Flag 1
  // sets a warning apart from ERROR and FATAL, which carry 0.
  const std::vector<Case> cases = {
      {log4cxx::Level::getTrace(), false, 0}, {log4cxx::Level::getDebug(), false, 0},
      {log4cxx::Level::getInfo(), false, 0},  {log4cxx::Level::getWarn(), true, 1},
      {log4cxx::Level::getError(), true, 0},  {log4cxx::Level::getFatal(), true, 0},
  };
  for (const Case& c : cases) {
    // Drops the entry of the previous level, so exactly one is expected in each round.
    mConsole->mEntries.clear();
    const std::string text = "text at " + c.level->toString();
    ASSERT_EQ(mComponent->DoAppend(WrapEvent("app", c.level, text)), NS_OK);
    Settle();
    ASSERT_EQ(mConsole->mEntries.size(), 1u) << text;
    const ConsoleEntry& entry = mConsole->mEntries[0];
    EXPECT_EQ(entry.text, text);
    EXPECT_EQ(entry.scriptError, c.scriptError) << text;
    // A plain message is checked by its text alone; the flags and source fields below are compared
    // for script errors only.
    if (!c.scriptError) continue;
    EXPECT_EQ(entry.flags, c.flags) << text;
    EXPECT_EQ(entry.sourceName, "logger");
    EXPECT_EQ(entry.sourceLine, "0");
    EXPECT_EQ(entry.line, 0u);
    EXPECT_EQ(entry.column, 0u);
    EXPECT_EQ(entry.category, "category");
  }
}

TEST_F(UIConsoleAppenderTest, LayoutFormatsThePostedText) {
  ASSERT_EQ(mComponent->SetLayout(WrapLayout("%c says %m")), NS_OK);
  mComponent->DoAppend(WrapEvent("app.part", log4cxx::Level::getWarn(), "hi \xC3\xA9t\xC3\xA9"));
  // The text is formatted inside DoAppend, so the layout can go before the message is delivered.
  // Left in place, it would turn the marker into "marker says marker", which Settle() would not
  // remove from the entries.
  mComponent->SetLayout(nullptr);
  Settle();
  ASSERT_EQ(mConsole->mEntries.size(), 1u);
  EXPECT_EQ(mConsole->mEntries[0].text, "app.part says hi \xC3\xA9t\xC3\xA9");
}

TEST_F(UIConsoleAppenderTest, EventsOfTheConsoleLoggerAreNotPostedBack) {
  // The logging service logs every console message to "xpcom.console";
  // posting those again would feed them back for ever.
  mComponent->DoAppend(WrapEvent("xpcom.console", log4cxx::Level::getError(), "echo"));
  // Sent at both ERROR and DEBUG, since the two take different forms in the console and neither
  // may get through.
  mComponent->DoAppend(WrapEvent("xpcom.console", log4cxx::Level::getDebug(), "echo"));
  // Only the exact logger name is held back; a logger below it is still posted.
  mComponent->DoAppend(WrapEvent("xpcom.console.child", log4cxx::Level::getDebug(), "child"));
  Settle();
  // Checked after Settle(), so a count of zero means that the events were not posted, not that
  // they are still on their way.
  EXPECT_EQ(mConsole->Count("echo"), 0);
  EXPECT_EQ(mConsole->Count("child"), 1);
}

TEST(AppenderComponentsTest, NameLayoutAndLayoutNeed) {
  struct Case {
    const char* contract;
    bool requiresLayout;
  };
  for (const Case& c : {Case{NS_LOG4APPENDERUICONSOLE_CONTRACTID, true},
                        Case{NS_LOG4APPENDERCONSOLE_CONTRACTID, true}}) {
    nsCOMPtr<nsILog4Appender> component = do_CreateInstance(c.contract);
    ASSERT_TRUE(component) << c.contract;
    bool needsLayout = false;
    EXPECT_EQ(component->RequiresLayout(&needsLayout), NS_OK);
    EXPECT_EQ(needsLayout, c.requiresLayout) << c.contract;

    EXPECT_EQ(component->SetName("app"_ns), NS_OK);
    nsAutoCString name;
    EXPECT_EQ(component->GetName(name), NS_OK);
    EXPECT_STREQ(name.get(), "app") << c.contract;

    nsCOMPtr<nsILog4Layout> layout = WrapLayout("%m");
    EXPECT_EQ(component->SetLayout(layout), NS_OK);
    nsCOMPtr<nsILog4Layout> kept;
    EXPECT_EQ(component->GetLayout(getter_AddRefs(kept)), NS_OK);
    // The getter must return the very object that was set, not an equal one.
    EXPECT_EQ(kept, layout) << c.contract;

    std::shared_ptr<log4cxx::helpers::Object> untouched;
    // Starts out non-null, so the check below can tell that GetNative really wrote a null.
    std::shared_ptr<log4cxx::helpers::Object>* native = &untouched;
    EXPECT_EQ(component->GetNative(&native), NS_OK);
    EXPECT_EQ(native, nullptr) << "no log4cxx appender drives it yet";
  }
}

TEST(AppenderComponentsTest, ConsoleComponentWritesThroughItsLayout) {
  nsCOMPtr<nsILog4Appender> component = do_CreateInstance(NS_LOG4APPENDERCONSOLE_CONTRACTID);
  ASSERT_TRUE(component);
  component->SetLayout(WrapLayout("%c:%m%n"));
  // The capture covers only the append, so the comparison sees just this one line: "%c:%m%n" gives
  // "out", a colon, the message and a line end.
  testing::internal::CaptureStdout();
  EXPECT_EQ(component->DoAppend(WrapEvent("out", log4cxx::Level::getInfo(), "to stdout")), NS_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out:to stdout\n");
  EXPECT_EQ(component->Close(), NS_OK);
  // A null event is answered with an error code, even after Close().
  EXPECT_EQ(component->DoAppend(nullptr), NS_ERROR_INVALID_ARG);
}

TEST(NativeWrappersTest, LayoutFormatsAndRefusesWhatIsNotALayout) {
  nsCOMPtr<nsILog4Layout> layout = WrapLayout("%m");
  nsCOMPtr<nsILog4LoggingEvent> event = WrapEvent("w", log4cxx::Level::getInfo(), "only this");
  nsAutoCString text;
  ASSERT_EQ(layout->Format(event, text), NS_OK);
  EXPECT_STREQ(text.get(), "only this");
  nsAutoCString type;
  EXPECT_EQ(layout->GetContentType(type), NS_OK);
  EXPECT_STREQ(type.get(), "text/plain");

  // An event where a layout belongs, and the reverse, are refused.
  std::shared_ptr<log4cxx::helpers::Object>* eventNative = nullptr;
  ASSERT_EQ(event->GetNative(&eventNative), NS_OK);
  // Both wrappers pass their content as a pointer to the same base type, so the compiler cannot
  // tell an event from a layout and the refusal has to come from a check at run time.
  EXPECT_EQ(layout->SetNative(eventNative), NS_ERROR_INVALID_ARG);
  std::shared_ptr<log4cxx::helpers::Object>* layoutNative = nullptr;
  ASSERT_EQ(layout->GetNative(&layoutNative), NS_OK);
  EXPECT_EQ(event->SetNative(layoutNative), NS_ERROR_INVALID_ARG);

  // Emptied wrappers answer without crashing.
  EXPECT_EQ(event->SetNative(nullptr), NS_OK);
  // The layout still has its native object at this point, so the error comes from the emptied
  // event.
  EXPECT_EQ(layout->Format(event, text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(layout->SetNative(nullptr), NS_OK);
  // Now the layout is empty as well and reports the same error instead of a content type.
  EXPECT_EQ(layout->GetContentType(type), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace

// The host's console messages reach the logger "xpcom.console".
#include <string>

#include "LogServiceFixture.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIConsoleService.h"
#include "nsIObserver.h"
#include "nsIScriptError.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace {

// Posts messages to the host's console service and checks what arrives at the logger
// "xpcom.console", where the fixture places a recorder. The fixture fetches the logging service
// before a test posts anything, because that service does the forwarding. The tests then compare
// level, text and location of the recorded events, and check that forwarding ends at shutdown.
class ConsoleListenerTest : public LogServiceTest {
 protected:
  void SetUp() override {
    LogServiceTest::SetUp();
    mConsole = do_GetService("@mozilla.org/consoleservice;1");
    ASSERT_TRUE(mConsole);
    mService = Service();
    ASSERT_TRUE(mService);
    mRecorder = Record("xpcom.console");
  }
  void TearDown() override {
    mService = nullptr;
    mConsole = nullptr;
    LogServiceTest::TearDown();
  }

  // A failed ASSERT in here only leaves this helper; the calling test runs on and notices the
  // missing event by its count.
  void PostScriptError(const char* message, const char* source, const char* sourceLine,
                       uint32_t line, uint32_t flags) {
    nsCOMPtr<nsIScriptError> error = do_CreateInstance("@mozilla.org/scripterror;1");
    ASSERT_TRUE(error);
    ASSERT_EQ(NS_OK, error->Init(NS_ConvertUTF8toUTF16(message), NS_ConvertUTF8toUTF16(source),
                                 NS_ConvertUTF8toUTF16(sourceLine), line, 0, flags, "js"));
    // Delivered to the listeners right away on the main thread.
    ASSERT_EQ(NS_OK, mConsole->LogMessage(error));
  }

  nsCOMPtr<nsIConsoleService> mConsole;
  nsCOMPtr<nsILog4Service> mService;
  std::shared_ptr<RecordingAppender> mRecorder;
};

TEST_F(ConsoleListenerTest, EachKindOfMessageAtItsLevel) {
  PostScriptError("careful", "page.js", "x();", 12, nsIScriptError::warningFlag);
  PostScriptError("broken", "", "", 3, nsIScriptError::errorFlag);
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"just saying"));

  auto events = mRecorder->Events();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("WARN", events[0].level);
  EXPECT_EQ("careful", events[0].message);
  EXPECT_EQ("page.js", events[0].file);
  EXPECT_EQ("x", events[0].function);  // log4cxx's reading of the text "x();"
  EXPECT_EQ(12, events[0].line);

  EXPECT_EQ("ERROR", events[1].level);
  EXPECT_EQ("broken", events[1].message);
  EXPECT_EQ(-1, events[1].line);  // no source name: no location

  EXPECT_EQ("DEBUG", events[2].level);
  EXPECT_EQ("just saying", events[2].message);
  EXPECT_EQ(-1, events[2].line);
}

TEST_F(ConsoleListenerTest, ShutdownDetachesTheListener) {
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
  ASSERT_TRUE(observer);
  // A null topic is refused, while an unknown one is accepted and must leave the listener
  // attached, as the arrival of "before" shows.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, observer->Observe(nullptr, nullptr, nullptr));
  EXPECT_EQ(NS_OK, observer->Observe(nullptr, "some-other-topic", nullptr));
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"before"));
  EXPECT_EQ(NS_OK, observer->Observe(nullptr, "xpcom-shutdown", nullptr));
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"after"));

  auto events = mRecorder->Events();
  // Exactly one event: "after" was posted once the shutdown topic had been observed.
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("before", events[0].message);
  // Loggers stay usable.
  nsCOMPtr<nsILog4Logger> logger = Logger("xpcom.console");
  ASSERT_TRUE(logger);
  // This call goes straight to the logger without the console, so the count rises from 1 to 2.
  EXPECT_EQ(NS_OK, logger->Debug("still here", nullptr));
  EXPECT_EQ(2u, mRecorder->Events().size());
}

}  // namespace

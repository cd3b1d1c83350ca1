// The module descriptor of liblogservice: factories, tables, load and unload
// steps, and the service's start-up wiring with the host's console.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>

#include "ConsoleMessages.h"
#include "ModuleTestEnvironment.h"
#include "RecordingComponent.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIConsoleService.h"
#include "nsILog4Logger.h"
#include "nsILog4Service.h"
#include "nsIObserver.h"
#include "nsIScriptError.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ModuleStepsTesting.h"
#include "vemto/TestMainLoop.h"

namespace {

constexpr uint32_t kWaitMs = 10000;  // only to detect a hang

// The getter hands over an allocated string, which is copied and then freed here. A failed call
// and a null name both give "", which cannot be mistaken for "root".
std::string LoggerName(nsILog4Logger* logger) {
  char* name = nullptr;
  if (NS_FAILED(logger->GetName(&name)) || !name) return "";
  std::string result = name;
  NS_Free(name);
  return result;
}

// Asking for a service and asking for a new instance must both end at the same object, so code
// that uses do_CreateInstance by habit still shares the one service.
TEST(LogModuleTest, TheServiceIsOneObjectPerProcess) {
  nsCOMPtr<nsILog4Service> first = do_GetService("@vemto/log4service;1");
  nsCOMPtr<nsILog4Service> second = do_CreateInstance("@vemto/log4service;1");
  nsCOMPtr<nsIObserver> asObserver = do_CreateInstance("@vemto/log4service;1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  // Pointers to different interfaces of one object may differ, so both are first turned into
  // nsISupports, the one interface whose pointer identifies an XPCOM object.
  EXPECT_EQ(nsCOMPtr<nsISupports>(do_QueryInterface(first)),
            nsCOMPtr<nsISupports>(do_QueryInterface(asObserver)));
}

// The opposite of the service: each request makes a new object, and each is usable at once because
// it is bound to the root logger before any name has been given.
TEST(LogModuleTest, LoggersAreMadeEachTimeBoundToRoot) {
  nsCOMPtr<nsILog4Logger> first = do_CreateInstance("@vemto/log4logger;1");
  nsCOMPtr<nsILog4Logger> second = do_CreateInstance("@vemto/log4logger;1");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(LoggerName(first), "root");
  EXPECT_EQ(LoggerName(second), "root");
}

// Walks the module's class table, which ends at an entry with a null cid, and puts every
// constructor through three calls: with an outer object, with an interface the class does not
// have, and a proper one.
TEST(LogModuleTest, EveryFactoryRefusesAggregationAndForeignInterfaces) {
  nsCOMPtr<nsISupports> outer = do_CreateInstance("@vemto/log4layout;1");
  ASSERT_TRUE(outer);
  const nsIID foreign = NS_GET_IID(nsIScriptError);
  int classes = 0;
  for (const mozilla::Module::CIDEntry* entry = kModule.mCIDs; entry->cid; ++entry, ++classes) {
    // Starts as a non-null dummy, so the null check after the call proves that the constructor
    // cleared the result itself and did not merely leave it alone.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(entry->constructorProc(outer, NS_GET_IID(nsISupports), &result),
              NS_ERROR_NO_AGGREGATION);
    EXPECT_EQ(result, nullptr);

    result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(entry->constructorProc(nullptr, foreign, &result), NS_NOINTERFACE);
    EXPECT_EQ(result, nullptr);  // and the object made for it is gone (LeakSanitizer checks)

    result = nullptr;
    ASSERT_EQ(entry->constructorProc(nullptr, NS_GET_IID(nsISupports), &result), NS_OK);
    ASSERT_NE(result, nullptr);
    // The constructor returns a reference that belongs to the caller, so it is given back here.
    // The cast from void* is valid because nsISupports is the interface that was asked for.
    static_cast<nsISupports*>(result)->Release();
  }
  // Without this count an empty or shortened table would pass, as the loop would simply test fewer
  // classes.
  EXPECT_EQ(classes, 11);
}

// Contracts are compared as sets, so their order in the table does not matter, while a missing or
// an additional one fails.
TEST(LogModuleTest, TablesNameEveryContractAndCategory) {
  std::set<std::string> contracts;
  for (const auto* e = kModule.mContractIDs; e->contractid; ++e) contracts.insert(e->contractid);
  const std::set<std::string> expected = {
      "@vemto/log4service;1",           "@vemto/log4appenderconsole;1",
      "@vemto/log4appenderuiconsole;1", "@vemto/log4layout;1",
      "@vemto/log4levelutil;1",         "@vemto/log4logger;1",
      "@vemto/log4loggingevent;1",      "@vemto/log4ndcutil;1",
      "@vemto/log4locationinfo;1",      "@vemto/log4propertyconfigurator;1",
      "@vemto/log4domconfigurator;1"};
  EXPECT_EQ(contracts, expected);

  // In "app-startup" the "service," prefix asks the host to get the component as a service and not
  // to create an instance of it.
  struct Entry {
    const char* category;
    const char* name;
    const char* value;
  };
  for (const Entry& e : {
           Entry{"app-startup", "Log4Service", "service,@vemto/log4service;1"},
           Entry{"JavaScript-global-constructor", "Log4Service", "@vemto/log4service;1"},
           Entry{"JavaScript-global-property", "log4Service", "@vemto/log4service;1"},
           Entry{"JavaScript-DOM-interface", "Log4Service", "19f33ffc-933c-4503-b336-adf191c90a44"},
       }) {
    EXPECT_EQ(e.value, vemto::test::CategoryEntry(e.category, e.name)) << e.category;
  }
}

TEST(LogModuleTest, LoadAndUnloadStepsReportMisuse) {
  // One message comes from loading twice and one from unloading twice. The list is compared in
  // order and in full, so the proper first load and unload must report nothing.
  EXPECT_EQ(vemto::test::RunModuleStepsTwice(kModule),
            (std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}));
  // The module works again after the new load step: its factory makes a
  // service, a second one beside the service manager's.
  nsCOMPtr<nsILog4Service> service = do_CreateInstance("@vemto/log4service;1");
  EXPECT_TRUE(service);
  // Let go before the restart, so this test holds no object from the old component model while a
  // new one is set up.
  service = nullptr;
  RestartComponentModel();
}

// Messages travel from the host's console service to the logging service's listener, then to the
// logger "xpcom.console" and on to the appenders configured for it. Each test supplies that last
// part as XML.
class ConsoleWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service registers its console listener when it is made.
    mService = do_GetService("@vemto/log4service;1");
    ASSERT_TRUE(mService);
    mConsoleService = do_GetService("@mozilla.org/consoleservice;1");
    ASSERT_TRUE(mConsoleService);
    RecordingComponent::Reset();
  }
  // Takes the test's appenders off the process-wide loggers, so console messages from later tests
  // do not run into them.
  void TearDown() override { log4cxx::LogManager::resetConfiguration(); }

  // Posts a script error whose flags alone vary between callers, as they decide the level it is
  // logged at. A failing ASSERT leaves only this helper, not the test that called it.
  void PostScriptError(const char16_t* text, uint32_t flags) {
    nsCOMPtr<nsIScriptError> error = do_CreateInstance("@mozilla.org/scripterror;1");
    ASSERT_TRUE(error);
    error->Init(nsDependentString(text), u"page.js"_ns, u"x();"_ns, 12, 0, flags, "content");
    mConsoleService->LogMessage(error);
  }

  nsCOMPtr<nsILog4Service> mService;
  nsCOMPtr<nsIConsoleService> mConsoleService;
};

TEST_F(ConsoleWiringTest, ConsoleMessagesReachTheConsoleLoggerAtTheirLevels) {
  // The root is OFF, so "xpcom.console" needs its own level and its own appender; events from
  // loggers that inherit from the root stay out of the recording.
  ApplyXmlConfiguration(R"(<?xml version="1.0"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="rec" class="XpcomAppender">
    <param name="contractId" value=")" RECORDING_COMPONENT_CONTRACTID R"("/>
    <layout class="PatternLayout"><param name="ConversionPattern" value="%m"/></layout>
  </appender>
  <logger name="xpcom.console"><level value="DEBUG"/><appender-ref ref="rec"/></logger>
  <root><level value="OFF"/></root>
</log4j:configuration>)");
  RefPtr<RecordingComponent> component = RecordingComponent::Last();
  ASSERT_TRUE(component);

  mConsoleService->LogStringMessage(u"plain message");
  PostScriptError(u"a warning", nsIScriptError::warningFlag);
  PostScriptError(u"an error", nsIScriptError::errorFlag);
  // The console service calls its listeners later, from the main loop, so the loop has to run
  // until all three messages are in; a timeout makes the wait fail.
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return component->Events().size() >= 3; }, kWaitMs));
  std::vector<ComponentEvent> events = component->Events();
  ASSERT_EQ(events.size(), 3u);
  // A plain message arrives at DEBUG, a script error with the warning flag at WARN and one with
  // the error flag at ERROR. The comparison goes by index, so the order of posting must be kept as
  // well.
  const std::vector<std::pair<std::string, int>> expected = {
      {"plain message", log4cxx::Level::DEBUG_INT},
      {"a warning", log4cxx::Level::WARN_INT},
      {"an error", log4cxx::Level::ERROR_INT}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].logger, "xpcom.console");
    EXPECT_EQ(events[i].text, expected[i].first);
    EXPECT_EQ(events[i].level, expected[i].second) << expected[i].first;
  }
}

// The UI console appender writes to the same console the service listens to. If its output were
// logged again, one message would circle between console and logger for ever.
TEST_F(ConsoleWiringTest, UIConsoleAppenderDoesNotFeedTheConsoleBack) {
  // Every logger, "xpcom.console" included, goes to the UI console.
  ApplyXmlConfiguration(R"(<?xml version="1.0"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="ui" class="XpcomAppender">
    <param name="contractId" value="@vemto/log4appenderuiconsole;1"/>
    <layout class="PatternLayout"><param name="ConversionPattern" value="%m"/></layout>
  </appender>
  <root><level value="DEBUG"/><appender-ref ref="ui"/></root>
</log4j:configuration>)");
  // A listener of the test's own, registered beside the service's, counts what the console really
  // delivers.
  RefPtr<ConsoleMessages> console = new ConsoleMessages();
  console->Start();

  // The two messages enter at opposite ends: this one is already on the console and must not be
  // posted again, the other starts at a logger and must be posted exactly once.
  mConsoleService->LogStringMessage(u"from the host");
  nsCOMPtr<nsILog4Logger> logger;
  ASSERT_EQ(mService->GetLogger("app", getter_AddRefs(logger)), NS_OK);
  logger->Warn("from a component", nullptr);
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return console->Count("from the host") && console->Count("from a component"); },
      kWaitMs));
  // Anything posted back would be queued before this marker.
  mConsoleService->LogStringMessage(u"marker");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return console->Count("marker") > 0; }, kWaitMs));
  console->Stop();
  // The pattern is "%m", so a message posted back would have the same text and raise this count to
  // 2. Stop ends the listening but keeps the entries, so they can still be counted.
  EXPECT_EQ(console->Count("from the host"), 1);
  EXPECT_EQ(console->Count("from a component"), 1);
}

}  // namespace

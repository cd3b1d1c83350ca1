// The configuration-file appender classes "XpcomAppender" and
// "XpcomAppenderHttp", driving the recording test component.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/spi/loggingevent.h>

#include "ModuleTestEnvironment.h"
#include "RecordingComponent.h"
#include "appenders/XpcomAppender.h"
#include "appenders/XpcomAppenderHttp.h"
#include "appenders/nsLog4AppenderUIConsole.h"
#include "vemto/ComponentRegistry.h"

namespace {

using log4cxx::LogString;

// Builds an event without going through a logger, so a test can hand it straight to doAppend; no
// logger level filters it first and it carries log4cxx's "unavailable" location.
log4cxx::spi::LoggingEventPtr MakeEvent(const std::string& logger, const log4cxx::LevelPtr& level,
                                        const std::string& message) {
  return std::make_shared<log4cxx::spi::LoggingEvent>(
      logger, level, message, log4cxx::spi::LocationInfo::getLocationUnavailable());
}

// Tests here drive an appender in one of two ways: Activate sets it up by hand in the order a
// configurator would, or ApplyXmlConfiguration lets log4cxx make it from its class name. What went
// wrong is then read from mErrors, and what was forwarded from RecordingComponent.
class XpcomAppenderTest : public ::testing::Test {
 protected:
  // Loggers and their appenders belong to the whole process, as does the recording component's
  // static state, so both are cleared before each test; otherwise an appender left on a logger by
  // one test could still receive the events of the next.
  void SetUp() override {
    log4cxx::LogManager::resetConfiguration();
    RecordingComponent::Reset();
  }

  // An appender of the given kind with the recording error handler, its
  // options set, optionally a layout and a name, activated.
  template <class T>
  std::shared_ptr<T> Activate(const std::vector<std::pair<std::string, std::string>>& options,
                              bool withLayout = true, const std::string& name = "rec") {
    auto appender = std::make_shared<T>();
    // Set before activateOptions, because activation reports its failures to the handler the
    // appender has at that moment.
    appender->setErrorHandler(mErrors);
    appender->setName(name);
    for (const auto& [option, value] : options) appender->setOption(option, value);
    if (withLayout) appender->setLayout(std::make_shared<log4cxx::PatternLayout>("%c|%p|%m"));
    log4cxx::helpers::Pool pool;
    // The component is created in this call, so the options, name and layout have to be in place
    // by now. A failure goes to the error handler and is not thrown, so the caller gets an
    // appender back even when activation failed.
    appender->activateOptions(pool);
    return appender;
  }

  // The failure test swaps in a new handler for each case, so the messages it compares come from
  // one activation only.
  std::shared_ptr<RecordingErrorHandler> mErrors = std::make_shared<RecordingErrorHandler>();
};

// Each spelling gets a fresh appender, so a value set through one spelling cannot make the next
// one pass.
TEST_F(XpcomAppenderTest, OptionNamesAreTakenInAnyLetterCase) {
  for (const char* option : {"CONTRACTID", "contractid", "ContractId"}) {
    XpcomAppender appender;
    appender.setOption(option, "@vemto/x;1");
    EXPECT_EQ(appender.getContractId(), "@vemto/x;1") << option;
  }
  for (const char* option : {"URL", "url", "Url"}) {
    XpcomAppenderHttp appender;
    appender.setOption(option, "http://logs/");
    EXPECT_EQ(appender.getUrl(), "http://logs/") << option;
    // Only the URL was set, so this is the contract ID the HTTP variant starts out with.
    EXPECT_EQ(appender.getContractId(), "@vemto/log4appenderhttp;1") << option;
  }
  // The HTTP variant still lets a configuration choose its component.
  XpcomAppenderHttp http;
  http.setOption("contractId", RECORDING_COMPONENT_CONTRACTID);
  EXPECT_EQ(http.getContractId(), RECORDING_COMPONENT_CONTRACTID);
}

// Whatever the cause of the failure, the appender must end in the same state: one message
// reported, no component held, no layout demanded, and events and close accepted without effect.
TEST_F(XpcomAppenderTest, FailedActivationReportsOnceAndForwardsNothing) {
  struct Case {
    const char* what;
    // A function and not a finished appender, so that activation runs inside the loop, after the
    // case's own error handler has been installed.
    std::function<std::shared_ptr<XpcomAppender>()> make;
    std::string expected;
  };
  // The accented letter is written as its two UTF-8 bytes, and the literal is split after them
  // because a hex escape takes in every hex digit that follows: the "e" of "er" would otherwise
  // become part of \xA9.
  const std::vector<Case> cases = {
      {"no contract ID", [&] { return Activate<XpcomAppender>({}); },
       "You must define contractId for XPCOM appender."},
      {"unknown contract ID",
       [&] {
         return Activate<XpcomAppender>({{"contractId", "@vemto/test/none;1"}});
       },
       "Impossible de cr\xC3\xA9"
       "er l'instance XPCOM : @vemto/test/none;1"},
      {"layout required, none set",
       [&] {
         return Activate<XpcomAppender>({{"contractId", NS_LOG4APPENDERUICONSOLE_CONTRACTID}},
                                        false, "ui");
       },
       "No layout set for the appender named [ui]."},
      {"HTTP without url", [&] { return Activate<XpcomAppenderHttp>({}, true, "h"); },
       "No Url set for the appender named [h]."},
      {"HTTP component absent",
       [&] {
         return Activate<XpcomAppenderHttp>({{"url", "http://logs/"}});
       },
       "Impossible de cr\xC3\xA9"
       "er l'instance XPCOM : @vemto/log4appenderhttp;1"},
  };
  for (const Case& c : cases) {
    mErrors = std::make_shared<RecordingErrorHandler>();
    std::shared_ptr<XpcomAppender> appender = c.make();
    // The whole list is compared with a list of one, so a missing message, a different one and a
    // second one all fail the case.
    EXPECT_EQ(mErrors->Messages(), std::vector<std::string>{c.expected}) << c.what;
    EXPECT_FALSE(appender->GetComponent()) << c.what;
    // False in the "layout required" case too: once the component has been dropped, its demand for
    // a layout goes with it.
    EXPECT_FALSE(appender->requiresLayout()) << c.what;
    log4cxx::helpers::Pool pool;
    // An ERROR event, so the drop cannot be put down to a low level. With no component to receive
    // it, the call just has to return, as does close after it.
    appender->doAppend(MakeEvent("t", log4cxx::Level::getError(), "dropped"), pool);
    appender->close();
  }
}

// The raw string is closed and reopened around RECORDING_COMPONENT_CONTRACTID; adjacent literals
// are joined, so the macro's text ends up inside the value attribute.
TEST_F(XpcomAppenderTest, XmlConfigurationRoutesEventsWithNameAndLayout) {
  ApplyXmlConfiguration(R"(<?xml version="1.0"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="rec" class="XpcomAppender">
    <param name="contractId" value=")" RECORDING_COMPONENT_CONTRACTID R"("/>
    <layout class="PatternLayout"><param name="ConversionPattern" value="%c|%p|%m"/></layout>
  </appender>
  <root><level value="DEBUG"/><appender-ref ref="rec"/></root>
</log4j:configuration>)");
  RecordingComponent* component = RecordingComponent::Last();
  ASSERT_TRUE(component);
  EXPECT_EQ(component->Name(), "rec");
  EXPECT_TRUE(component->HasLayout());
  EXPECT_TRUE(component->HasNative());

  // Logger "a.b" has no level or appender of its own. It takes DEBUG from the root and its events
  // climb to the root's appender, while %c still prints "a.b".
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("a.b");
  LOG4CXX_DEBUG(logger, "first");
  LOG4CXX_WARN(logger, "second");
  // Read straight after logging, with no waiting: the appender calls the component on the logging
  // thread.
  std::vector<ComponentEvent> events = component->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "a.b|DEBUG|first");
  EXPECT_EQ(events[1].text, "a.b|WARN|second");
  EXPECT_EQ(events[1].level, log4cxx::Level::WARN_INT);
}

// The contract ID given here replaces the HTTP variant's default, so the recording component
// stands where the HTTP one would and shows which URL it was handed.
TEST_F(XpcomAppenderTest, HttpVariantGivesItsComponentTheUrl) {
  auto appender = Activate<XpcomAppenderHttp>(
      {{"contractId", RECORDING_COMPONENT_CONTRACTID}, {"url", "http://logs.example/in"}});
  EXPECT_TRUE(mErrors->Messages().empty());
  ASSERT_TRUE(RecordingComponent::Last());
  EXPECT_EQ(RecordingComponent::Last()->Url(), "http://logs.example/in");
  appender->close();
}

// Both values change after activation, when the component already exists, so they have to be
// passed on to it.
TEST_F(XpcomAppenderTest, LaterNameAndLayoutReachTheComponent) {
  auto appender = Activate<XpcomAppender>({{"contractId", RECORDING_COMPONENT_CONTRACTID}});
  RecordingComponent* component = RecordingComponent::Last();
  ASSERT_TRUE(component);
  appender->setName("renamed");
  appender->setLayout(std::make_shared<log4cxx::PatternLayout>("[%m]"));
  log4cxx::helpers::Pool pool;
  appender->doAppend(MakeEvent("x", log4cxx::Level::getInfo(), "m"), pool);
  EXPECT_EQ(component->Name(), "renamed");
  ASSERT_EQ(component->Events().size(), 1u);
  // With the pattern from Activate the text would have been "x|INFO|m"; the new pattern "[%m]"
  // gives "[m]".
  EXPECT_EQ(component->Events()[0].text, "[m]");
  appender->close();
}

TEST_F(XpcomAppenderTest, CloseReachesTheComponentOnceAndLetsGoOfIt) {
  auto appender = Activate<XpcomAppender>({{"contractId", RECORDING_COMPONENT_CONTRACTID}});
  // A counted reference, because close makes the appender let go of the component, which is still
  // examined afterwards.
  RefPtr<RecordingComponent> component = RecordingComponent::Last();
  ASSERT_TRUE(component);
  appender->close();
  // Closing again must not reach the component, so the count below stays at 1.
  appender->close();
  EXPECT_EQ(component->CloseCount(), 1);
  EXPECT_FALSE(component->HasNative());
  EXPECT_FALSE(appender->GetComponent());
  log4cxx::helpers::Pool pool;
  appender->doAppend(MakeEvent("x", log4cxx::Level::getError(), "after close"), pool);
  EXPECT_TRUE(component->Events().empty());
}

// Two threads log ten events each through one appender, so 20 must arrive, and the component must
// not see one call begin while another is running.
TEST_F(XpcomAppenderTest, EventsFromTwoThreadsArriveOneAfterTheOther) {
  auto appender = Activate<XpcomAppender>({{"contractId", RECORDING_COMPONENT_CONTRACTID}});
  RecordingComponent* component = RecordingComponent::Last();
  ASSERT_TRUE(component);
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("threads");
  logger->addAppender(appender);
  // Set on the logger itself, so the DEBUG events pass whatever level the root has.
  logger->setLevel(log4cxx::Level::getDebug());
  auto work = [&] {
    for (int i = 0; i < 10; ++i) LOG4CXX_DEBUG(logger, "event");
  };
  std::thread first(work);
  std::thread second(work);
  // Both threads are joined before the results are read; the lambda also uses the local logger by
  // reference, which must outlive them.
  first.join();
  second.join();
  EXPECT_EQ(component->Events().size(), 20u);
  EXPECT_FALSE(component->Overlapped());
  appender->close();
}

TEST_F(XpcomAppenderTest, ComponentNativeOutlivingItsAppenderIsHarmless) {
  auto appender = Activate<XpcomAppender>({{"contractId", RECORDING_COMPONENT_CONTRACTID}});
  RefPtr<RecordingComponent> component = RecordingComponent::Last();
  ASSERT_TRUE(component);
  // What nsILog4Logger::AddAppender does with a component's native object.
  std::shared_ptr<log4cxx::helpers::Object>* native = nullptr;
  ASSERT_EQ(component->GetNative(&native), NS_OK);
  ASSERT_TRUE(native);
  // The cast yields a shared pointer of its own, so the logger can keep this native appender after
  // the XpcomAppender has been destroyed.
  log4cxx::AppenderPtr driver = log4cxx::cast<log4cxx::Appender>(*native);
  ASSERT_TRUE(driver);
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("outliving");
  logger->addAppender(driver);
  LOG4CXX_ERROR(logger, "while alive");
  EXPECT_EQ(component->Events().size(), 1u);

  appender.reset();  // log4cxx lets go of the driving appender
  // The driver is still on the logger and receives this event, but has nothing left to pass it to:
  // the component's count stays at 1.
  LOG4CXX_ERROR(logger, "after it is gone");
  EXPECT_EQ(component->Events().size(), 1u);
  logger->removeAllAppenders();
}

TEST_F(XpcomAppenderTest, WithoutEventWrapperEventsAreDropped) {
  // Makes "@vemto/log4loggingevent;1" unavailable for this test only.
  const nsCID failingCID = {
      0x7c61a0d2, 0x2f0b, 0x4a8e, {0x8d, 0x3e, 0x51, 0x0b, 0x9c, 0x44, 0x21, 0x6f}};
  auto refuse = [](nsISupports*, const nsIID&, void** result) -> nsresult {
    *result = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  };
  // Registering the same contract under another class ID puts the refusing constructor in front of
  // the module's own.
  ASSERT_EQ(vemto::core::RegisterConstructor(failingCID, NS_LOG4LOGGINGEVENT_CONTRACTID, refuse),
            NS_OK);
  auto appender = Activate<XpcomAppender>({{"contractId", RECORDING_COMPONENT_CONTRACTID}});
  // Puts the module's constructor back by finding the contract's class ID in one table and that
  // class's constructor in the other. This happens before the checks, since a failing ASSERT
  // leaves the test at once and would leave later tests with the refusing one.
  for (const mozilla::Module::ContractIDEntry* e = kModule.mContractIDs; e->contractid; ++e) {
    if (std::string(e->contractid) != NS_LOG4LOGGINGEVENT_CONTRACTID) continue;
    for (const mozilla::Module::CIDEntry* c = kModule.mCIDs; c->cid; ++c) {
      if (c->cid->Equals(*e->cid)) {
        vemto::core::RegisterConstructor(*c->cid, e->contractid, c->constructorProc);
      }
    }
  }

  EXPECT_EQ(mErrors->Messages(),
            std::vector<std::string>{"Impossible de cr\xC3\xA9"
                                     "er l'instance XPCOM@vemto/log4loggingevent;1"});
  RecordingComponent* component = RecordingComponent::Last();
  ASSERT_TRUE(component);
  // Unlike the failures above, this one keeps the component; only its native object is missing.
  // The wrapper is sought during activation, so the event below is dropped although the
  // constructor is back by then.
  EXPECT_TRUE(appender->GetComponent());
  EXPECT_FALSE(component->HasNative());
  log4cxx::helpers::Pool pool;
  appender->doAppend(MakeEvent("x", log4cxx::Level::getError(), "dropped"), pool);
  EXPECT_TRUE(component->Events().empty());
  appender->close();
}

}  // namespace

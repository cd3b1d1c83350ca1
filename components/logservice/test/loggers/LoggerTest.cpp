// Logger objects: message forms, locations, levels and localised messages.
#include <functional>
#include <string>

#include "LogServiceFixture.h"
#include "loggers/nsLog4LocationInfo.h"
#include "mozilla/RefPtr.h"
#include "nsArray.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsILog4Level.h"
#include "nsILog4LevelUtil.h"
#include "nsIMutableArray.h"
#include "nsISupportsPrimitives.h"
#include "nsLiteralString.h"
#include "nsMemory.h"
#include "nsString.h"
#include "nsSupportsPrimitives.h"

namespace {

// Logs through a logger object and reads back what log4cxx received. The set-up obtains the
// service, the level helper and the logger "loggertest", then attaches a recorder under the same
// name, so what goes through mLogger can be checked for text, level and location. The level tests
// use loggers of their own and compare level objects by address, since the helper and the loggers
// are expected to hand out the same ones.
class LoggerTest : public LogServiceTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, as Service(), Logger() and Record() belong to the base fixture.
    LogServiceTest::SetUp();
    mService = Service();
    ASSERT_TRUE(mService);
    ASSERT_EQ(NS_OK, mService->GetLevelUtil(getter_AddRefs(mLevels)));
    mLogger = Logger("loggertest");
    ASSERT_TRUE(mLogger);
    mRecorder = Record("loggertest");
  }
  void TearDown() override {
    // The references are dropped before the base tear-down, so the test no longer holds on to the
    // service or its objects at that point.
    mLogger = nullptr;
    mLevels = nullptr;
    mService = nullptr;
    LogServiceTest::TearDown();
  }

  nsCOMPtr<nsILog4Service> mService;
  nsCOMPtr<nsILog4LevelUtil> mLevels;
  nsCOMPtr<nsILog4Logger> mLogger;
  std::shared_ptr<RecordingAppender> mRecorder;
};

TEST_F(LoggerTest, EveryFormLogsAtItsLevelInUtf8) {
  // A single character that takes two bytes in UTF-8, C3 A9, so a wrong conversion from UTF-16
  // shows up in the recorded text.
  const nsString e_acute(u"\u00e9");
  struct Case {
    std::function<nsresult(nsILog4Logger*)> log;
    const char* level;
  };
  const Case cases[] = {
      {[](nsILog4Logger* l) { return l->Debug("d", nullptr); }, "DEBUG"},
      {[&](nsILog4Logger* l) { return l->DebugW(e_acute, nullptr); }, "DEBUG"},
      {[](nsILog4Logger* l) { return l->DebugC(nsCString("\xc3\xa9"), nullptr); }, "DEBUG"},
      {[](nsILog4Logger* l) { return l->Info("i", nullptr); }, "INFO"},
      {[&](nsILog4Logger* l) { return l->WarnW(e_acute, nullptr); }, "WARN"},
      {[](nsILog4Logger* l) { return l->ErrorC(nsCString("e"), nullptr); }, "ERROR"},
      {[&](nsILog4Logger* l) { return l->FatalW(e_acute, nullptr); }, "FATAL"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the count of one and the entry at index 0 belong to the call just
    // made.
    mRecorder->Clear();
    ASSERT_EQ(NS_OK, c.log(mLogger));
    auto events = mRecorder->Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(c.level, events[0].level);
  }
  mRecorder->Clear();
  ASSERT_EQ(NS_OK, mLogger->DebugW(e_acute, nullptr));
  // at() throws when nothing was recorded, which fails the test, whereas an index would read past
  // the end.
  EXPECT_EQ("\xc3\xa9", mRecorder->Events().at(0).message);
}

TEST_F(LoggerTest, LocationGoesWithTheMessage) {
  ASSERT_EQ(NS_OK, mLogger->Warn("no location", nullptr));
  RefPtr<nsLog4LocationInfo> record = new nsLog4LocationInfo();
  // The function is given as a full signature; "void f()" is expected to come back as just "f".
  ASSERT_EQ(NS_OK, record->Init("a", "void f()", 7));
  ASSERT_EQ(NS_OK, mLogger->Warn("located", record));
  auto events = mRecorder->Events();
  ASSERT_EQ(2u, events.size());
  // A null location still logs the message, with line -1 standing for an unknown place.
  EXPECT_EQ(-1, events[0].line);
  EXPECT_EQ("located", events[1].message);
  EXPECT_EQ("a", events[1].file);
  EXPECT_EQ("f", events[1].function);
  EXPECT_EQ(7, events[1].line);
}

TEST_F(LoggerTest, LevelsComeBackAsTheSharedObjects) {
  nsCOMPtr<nsILog4Logger> parent = Logger("levels");
  nsCOMPtr<nsILog4Logger> child = Logger("levels.child");
  ASSERT_TRUE(parent && child);
  nsCOMPtr<nsILog4Level> warn, error;
  ASSERT_EQ(NS_OK, mLevels->GetWARN(getter_AddRefs(warn)));
  ASSERT_EQ(NS_OK, mLevels->GetERROR(getter_AddRefs(error)));
  // Only the parent gets a level, so the child has to find WARN by walking up the name hierarchy.
  ASSERT_EQ(NS_OK, parent->SetLevel(warn));

  nsCOMPtr<nsILog4Level> effective, own;
  ASSERT_EQ(NS_OK, child->GetEffectiveLevel(getter_AddRefs(effective)));
  EXPECT_EQ(warn.get(), effective.get());  // inherited, as the shared object
  ASSERT_EQ(NS_OK, child->GetLevel(getter_AddRefs(own)));
  EXPECT_FALSE(own);  // none of its own

  // Starts as true, so a getter that never wrote its result would fail the first check.
  bool enabled = true;
  ASSERT_EQ(NS_OK, child->IsDebugEnabled(&enabled));
  EXPECT_FALSE(enabled);
  ASSERT_EQ(NS_OK, child->IsWarnEnabled(&enabled));
  EXPECT_TRUE(enabled);
  // ERROR ranks above the inherited WARN and therefore passes.
  ASSERT_EQ(NS_OK, child->IsEnabledFor(error, &enabled));
  EXPECT_TRUE(enabled);

  // A level of its own now overrides the inherited one, and WARN, enabled a moment ago, falls
  // below the threshold.
  ASSERT_EQ(NS_OK, child->SetLevel(error));
  ASSERT_EQ(NS_OK, child->GetLevel(getter_AddRefs(own)));
  EXPECT_EQ(error.get(), own.get());
  ASSERT_EQ(NS_OK, child->IsWarnEnabled(&enabled));
  EXPECT_FALSE(enabled);
}

TEST_F(LoggerTest, LogWithALevelObjectAndReservedSlots) {
  nsCOMPtr<nsILog4Level> error;
  ASSERT_EQ(NS_OK, mLevels->GetERROR(getter_AddRefs(error)));
  ASSERT_EQ(NS_OK, mLogger->Log(error, "via level", nullptr));
  EXPECT_EQ("ERROR", mRecorder->Events().at(0).level);
  // A missing level is refused with an error; no default level is assumed.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mLogger->Log(nullptr, "no level", nullptr));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mLogger->Reserved14());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mLogger->Reserved59());
}

TEST_F(LoggerTest, LocalisedArrayStopsAtTheFirstUnreadableValue) {
  nsCOMPtr<nsILog4Level> warn;
  ASSERT_EQ(NS_OK, mLevels->GetWARN(getter_AddRefs(warn)));
  RefPtr<nsLog4LocationInfo> record = new nsLog4LocationInfo("x.cpp", "void x()", 1);

  nsCOMPtr<nsIMutableArray> values = do_CreateInstance(NS_ARRAY_CONTRACTID);
  ASSERT_TRUE(values);
  nsCOMPtr<nsISupportsString> first = do_CreateInstance(NS_SUPPORTS_STRING_CONTRACTID);
  ASSERT_TRUE(first);
  first->SetData(u"one"_ns);
  // This value holds narrow text and does not offer the wide string interface, which is why the
  // call fails with NS_NOINTERFACE.
  nsCOMPtr<nsISupportsCString> second = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  ASSERT_TRUE(second);
  // The readable value goes first, so the failure comes after one value was already accepted and
  // must still keep the whole message from being logged.
  values->AppendElement(first, false);
  values->AppendElement(second, false);
  EXPECT_EQ(NS_NOINTERFACE, mLogger->L7dlogA(warn, "key", record, values));
  EXPECT_TRUE(mRecorder->Events().empty());

  // Without a resource bundle log4cxx logs the key itself.
  ASSERT_EQ(NS_OK, mLogger->L7dlog1(warn, "plain.key", record, "v"));
  ASSERT_EQ(1u, mRecorder->Events().size());
  EXPECT_EQ("plain.key", mRecorder->Events()[0].message);
}

TEST_F(LoggerTest, LoggerComponentIsBoundToTheRoot) {
  nsCOMPtr<nsILog4Logger> a = do_CreateInstance(NS_LOG4LOGGER_CONTRACTID);
  nsCOMPtr<nsILog4Logger> b = do_CreateInstance(NS_LOG4LOGGER_CONTRACTID);
  ASSERT_TRUE(a && b);
  // Each creation gives a new object, unlike a lookup by name in the service, which returns the
  // same one again.
  EXPECT_NE(a.get(), b.get());
  char* name = nullptr;
  ASSERT_EQ(NS_OK, a->GetName(&name));
  EXPECT_STREQ("root", name);
  NS_Free(name);
}

}  // namespace

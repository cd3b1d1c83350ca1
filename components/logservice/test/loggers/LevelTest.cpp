// Level objects and the level utility's conversions and shared objects.
#include <barrier>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <log4cxx/level.h>

#include "LogServiceFixture.h"
#include "loggers/nsLog4LevelUtil.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsILog4Level.h"
#include "nsILog4LevelUtil.h"
#include "nsString.h"

namespace {

using Getter = nsresult (nsILog4LevelUtil::*)(nsILog4Level**);

// Checks the level utility by object identity as well as by value. A table pairs each standard
// level with its number and its two getters, and the first test expects getters, name lookup and
// number lookup to give the same object. Further tests cover conversions that match no standard
// level, levels made by the caller, and threads that ask at the same moment. The last test puts
// the same race to the service that hands out the utility.
struct StandardLevel {
  const char* name;
  int32_t value;
  Getter upper;
  Getter lower;
};

// The numbers are the levels' order: ALL and OFF take the two ends of the int range, so the other
// five lie strictly between them.
const StandardLevel kStandard[] = {
    {"ALL", INT_MIN, &nsILog4LevelUtil::GetALL, &nsILog4LevelUtil::GetAll},
    {"FATAL", 50000, &nsILog4LevelUtil::GetFATAL, &nsILog4LevelUtil::GetFatal},
    {"ERROR", 40000, &nsILog4LevelUtil::GetERROR, &nsILog4LevelUtil::GetError},
    {"WARN", 30000, &nsILog4LevelUtil::GetWARN, &nsILog4LevelUtil::GetWarn},
    {"INFO", 20000, &nsILog4LevelUtil::GetINFO, &nsILog4LevelUtil::GetInfo},
    {"DEBUG", 10000, &nsILog4LevelUtil::GetDEBUG, &nsILog4LevelUtil::GetDebug},
    {"OFF", INT_MAX, &nsILog4LevelUtil::GetOFF, &nsILog4LevelUtil::GetOff},
};

// The EXPECT does not stop the test, so a getter that fails can return null here; callers check
// before they use the object.
nsCOMPtr<nsILog4Level> Get(nsILog4LevelUtil* util, Getter getter) {
  nsCOMPtr<nsILog4Level> level;
  EXPECT_EQ(NS_OK, (util->*getter)(getter_AddRefs(level)));
  return level;
}

// Needs a level that is not null. A failed call gives "<error>", which equals no level name and so
// fails the comparison.
std::string NameOf(nsILog4Level* level) {
  nsAutoCString name;
  return NS_SUCCEEDED(level->ToString(name)) ? std::string(name.get()) : "<error>";
}

TEST(LevelUtil, EveryStandardLevelHasOneSharedObject) {
  RefPtr<nsLog4LevelUtil> util = new nsLog4LevelUtil();
  for (const StandardLevel& s : kStandard) {
    nsCOMPtr<nsILog4Level> upper = Get(util, s.upper);
    ASSERT_TRUE(upper) << s.name;
    // Pointers are compared, not values: two separate WARN objects would be equal levels and still
    // fail here.
    EXPECT_EQ(upper.get(), Get(util, s.upper).get()) << s.name;
    EXPECT_EQ(upper.get(), Get(util, s.lower).get()) << s.name;
    EXPECT_EQ(s.name, NameOf(upper));
    int32_t value = 0;
    ASSERT_EQ(NS_OK, upper->ToInt(&value));
    EXPECT_EQ(s.value, value);

    nsCOMPtr<nsILog4Level> byName, byValue;
    ASSERT_EQ(NS_OK, util->ToLevel(s.name, getter_AddRefs(byName)));
    ASSERT_EQ(NS_OK, util->ToLevelInt(s.value, getter_AddRefs(byValue)));
    EXPECT_EQ(upper.get(), byName.get()) << s.name;
    EXPECT_EQ(upper.get(), byValue.get()) << s.name;
  }
}

TEST(LevelUtil, ConversionsOutsideTheSeven) {
  RefPtr<nsLog4LevelUtil> util = new nsLog4LevelUtil();
  nsCOMPtr<nsILog4Level> warn = Get(util, &nsILog4LevelUtil::GetWARN);
  nsCOMPtr<nsILog4Level> debug = Get(util, &nsILog4LevelUtil::GetDEBUG);

  // TRACE is not among the cached levels: a new object each time.
  nsCOMPtr<nsILog4Level> trace1, trace2;
  ASSERT_EQ(NS_OK, util->ToLevelInt(log4cxx::Level::TRACE_INT, getter_AddRefs(trace1)));
  ASSERT_EQ(NS_OK, util->ToLevelInt(log4cxx::Level::TRACE_INT, getter_AddRefs(trace2)));
  // Both objects are still held, so different addresses really mean two objects.
  EXPECT_NE(trace1.get(), trace2.get());
  EXPECT_EQ("TRACE", NameOf(trace1));

  // An unknown name is whatever log4cxx makes of it (DEBUG), or the default.
  nsCOMPtr<nsILog4Level> unknown, withDefault, valueDefault;
  ASSERT_EQ(NS_OK, util->ToLevel("no-such-level", getter_AddRefs(unknown)));
  // The fallback is the shared DEBUG object itself, not a new level with the same name.
  EXPECT_EQ(debug.get(), unknown.get());
  ASSERT_EQ(NS_OK, util->ToLevelDefault("no-such-level", warn, getter_AddRefs(withDefault)));
  EXPECT_EQ(warn.get(), withDefault.get());
  // 12345 lies between DEBUG (10000) and INFO (20000) but is not rounded to either; the given
  // default comes back.
  ASSERT_EQ(NS_OK, util->ToLevelIntDefault(12345, warn, getter_AddRefs(valueDefault)));
  EXPECT_EQ(warn.get(), valueDefault.get());
  nsCOMPtr<nsILog4Level> unused;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, util->ToLevelDefault("x", nullptr, getter_AddRefs(unused)));
}

TEST(LevelUtil, NewLevelComparesButIsNotRegistered) {
  RefPtr<nsLog4LevelUtil> util = new nsLog4LevelUtil();
  nsCOMPtr<nsILog4Level> warn = Get(util, &nsILog4LevelUtil::GetWARN);
  nsCOMPtr<nsILog4Level> custom;
  // 35000 lies between WARN (30000) and ERROR (40000), so the new level is at or above WARN, WARN
  // is not at or above it, and the two are not equal.
  ASSERT_EQ(NS_OK, util->NewLevel(35000, "NOTICE", 5, getter_AddRefs(custom)));
  bool result = false;
  ASSERT_EQ(NS_OK, custom->IsGreaterOrEqual(warn, &result));
  EXPECT_TRUE(result);
  // The variable holds true from the check before, so a false afterwards must have been written by
  // Equals.
  ASSERT_EQ(NS_OK, custom->Equals(warn, &result));
  EXPECT_FALSE(result);
  ASSERT_EQ(NS_OK, warn->IsGreaterOrEqual(custom, &result));
  EXPECT_FALSE(result);
  int32_t syslog = 0;
  ASSERT_EQ(NS_OK, custom->GetSyslogEquivalent(&syslog));
  EXPECT_EQ(5, syslog);
  EXPECT_EQ("NOTICE", NameOf(custom));

  nsCOMPtr<nsILog4Level> byName;
  ASSERT_EQ(NS_OK, util->ToLevel("NOTICE", getter_AddRefs(byName)));
  // Making a level does not teach the name lookup about it: "NOTICE" is still unknown and falls
  // back to DEBUG.
  EXPECT_EQ("DEBUG", NameOf(byName));
}

TEST(LevelUtil, ConcurrentFirstRequestsShareOneObject) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // Each round takes a new utility object, so the threads' requests are the first ones it
    // receives.
    RefPtr<nsLog4LevelUtil> util = new nsLog4LevelUtil();
    // One slot per thread, sized in advance: the threads write without a lock, and no slot moves
    // while they run.
    std::vector<nsCOMPtr<nsILog4Level>> seen(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is copied because the loop changes it; the rest is captured by reference and
      // outlives the threads, which are joined before the round ends.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Half ask by getter, half by conversion: both fill the same entry.
        if (t % 2)
          util->GetWARN(getter_AddRefs(seen[t]));
        else
          util->ToLevel("WARN", getter_AddRefs(seen[t]));
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[0].get(), seen[t].get()) << round;
  }
}

TEST_F(LogServiceTest, ServiceUtilitiesAreOnePerServiceEvenUnderARace) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  constexpr int kThreads = 8;
  std::vector<nsCOMPtr<nsILog4LevelUtil>> seen(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      service->GetLevelUtil(getter_AddRefs(seen[t]));
    });
  }
  for (auto& thread : threads) thread.join();
  // Without this check, eight failed requests would compare equal as nulls and the test would
  // pass.
  ASSERT_TRUE(seen[0]);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0].get(), seen[t].get());
}

}  // namespace

// The hub object itself: its interfaces, its class information, a new
// hub's state, and what it leaves running when it goes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "vemto/ClassInfo.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// Examines the hub from construction to destruction: what it answers when queried for interfaces,
// which values it starts with, and which observers and timers are gone once it has shut down or
// been released. Some tests build the hub with new, which leaves it unstarted, others through
// MakeHub, where the fixture's mHub holds the reference and the returned raw pointer is only
// borrowed. Shutdown is checked by moving the virtual clock past the due times and counting
// callbacks and log lines.
class HubObjectTest : public HubFixture {
 protected:
  // Runs the main thread's due timers after the virtual clock moved.
  static void AdvanceAndRun(int64_t aMs) {
    vemto::clock::Advance(aMs);
    EXPECT_TRUE(vemto::test::DrainEvents());
  }
  // This is the inter-process service's contract id, not the ordinary observer service's; looking
  // for the hub's topics on the other one would say nothing about these registrations.
  static nsCOMPtr<nsIObserverService> Observers() {
    return do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID);
  }
  // Whether `aHub` is an observer of `aTopic` on the inter-process service.
  static bool Observes(nsRadioHub* aHub, const char* aTopic) {
    nsCOMPtr<nsISimpleEnumerator> observers;
    // A failed enumeration counts as not observed, so a wrong failure shows up in the checks made
    // after start-up, which expect true.
    if (NS_FAILED(Observers()->EnumerateObservers(aTopic, getter_AddRefs(observers)))) return false;
    bool more = false;
    while (NS_SUCCEEDED(observers->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      observers->GetNext(getter_AddRefs(next));
      // The hub has several base classes at different addresses, so the enumerated nsISupports
      // pointer can't be compared directly. Both sides are brought to nsIObserver first; an entry
      // that is no observer gives null and does not match.
      nsCOMPtr<nsIObserver> observer = do_QueryInterface(next);
      if (observer == static_cast<nsIObserver*>(aHub)) return true;
    }
    return false;
  }
  // One list serves the check after start-up and the one after shutdown, so a topic that was never
  // registered can't pass as one that was removed.
  static constexpr const char* kTopics[] = {"xpcom-shutdown", "quit-application",
                                            "radioHub.tavrinStatusById", "radioHub.sensorEvent",
                                            "radioHub.setButtonConfiguration"};
};

::testing::AssertionResult Check(bool aHolds, const std::string& aWhat) {
  // The << binds tighter than the ?:, so the text is attached to the failure alone.
  return aHolds ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << aWhat;
}

TEST_F(HubObjectTest, InterfacesClassInformationAndANewHub) {
  using Case = std::function<::testing::AssertionResult(nsRadioHub*)>;
  // The loop below makes a new hub for each row, so a row can't depend on what an earlier one did
  // to its hub.
  const std::pair<const char*, Case> cases[] = {
      {"nsISupports is the weak-reference base's pointer",
       [](nsRadioHub* hub) {
         // Under the XPCOM identity rule, a query for nsISupports gives the same pointer whichever
         // interface it starts from. The hub inherits nsISupports more than once, so each cast
         // names the base it goes through.
         nsCOMPtr<nsISupports> identity = do_QueryInterface(static_cast<nsIRadioHub*>(hub));
         nsISupports* weakBase = static_cast<nsThreadSafeSupportsWeakReference*>(hub);
         // The second comparison shows that the two bases really have different addresses; without
         // it the first could hold trivially.
         return Check(
             identity.get() == weakBase &&
                 identity.get() != static_cast<nsISupports*>(static_cast<nsIRadioHub*>(hub)),
             "identity");
       }},
      {"two requests for the class information give one object",
       [](nsRadioHub* hub) {
         nsCOMPtr<nsIClassInfo> first = do_QueryInterface(static_cast<nsIRadioHub*>(hub));
         nsCOMPtr<nsIClassInfo> second = do_QueryInterface(static_cast<nsIRadioHub*>(hub));
         // Testing first as well keeps two null answers from counting as the same object.
         return Check(first && first == second, "class information");
       }},
      {"an interface the hub lacks",
       [](nsRadioHub* hub) {
         // Starts as a non-null value that is never dereferenced, so the check can tell that a
         // failed query wrote null.
         void* result = reinterpret_cast<void*>(1);
         const nsresult rv = hub->QueryInterface(NS_GET_IID(nsISimpleEnumerator), &result);
         return Check(rv == NS_ERROR_NO_INTERFACE && result == nullptr, "answer");
       }},
      {"class information: four interfaces in order, flags, script helper",
       [](nsRadioHub* hub) {
         nsCOMPtr<nsIClassInfo> info = do_QueryInterface(static_cast<nsIRadioHub*>(hub));
         // The expected script flags are 0, so this variable starts at 99; the other two are
         // expected to be non-zero and can start at 0.
         uint32_t count = 0, flags = 0, scriptable = 99;
         nsIID** iids = nullptr;
         if (!info || NS_FAILED(info->GetInterfaces(&count, &iids)))
           return Check(false, "interfaces");
         const nsIID expected[] = {NS_GET_IID(nsIRadioHub), NS_GET_IID(nsIObserver),
                                   NS_GET_IID(nsISystemAdapterSerialListener),
                                   NS_GET_IID(nsITimerCallback)};
         // Comparing the count first keeps the loop inside expected, which has four entries.
         bool inOrder = count == 4;
         for (uint32_t i = 0; inOrder && i < count; ++i) inOrder = iids[i]->Equals(expected[i]);
         // The caller owns the array and the ids in it, and the macro frees both. The early return
         // above has nothing to free.
         NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, iids);
         info->GetFlags(&flags);
         nsCOMPtr<nsISupports> helper;
         info->GetScriptableHelper(getter_AddRefs(helper));
         nsCOMPtr<nsIGenericLanguageHelper> language = do_QueryInterface(helper);
         char* name = nullptr;
         // Without a helper the query gives null, name stays null, and the row fails instead of
         // crashing. The free below accepts null too.
         if (language) {
           language->GetClassName(&name);
           language->GetScriptableFlags(&scriptable);
         }
         const bool named = name && std::string(name) == "RadioHub";
         free(name);
         return Check(inOrder && named && scriptable == 0 &&
                          flags == (nsIClassInfo::THREADSAFE | nsIClassInfo::DOM_OBJECT |
                                    nsIClassInfo::SINGLETON_CLASSINFO),
                      "class information");
       }},
      {"a new hub: no state entered, nothing heard, no error, maintenance off, no devices",
       [](nsRadioHub* hub) {
         // Starts as true because the hub must answer false.
         bool maintenance = true;
         hub->GetMaintenanceMode(&maintenance);
         return Check(
             HubAccess::RunningState(hub) == 12 && HubAccess::FirstAdvertisePending(hub) &&
                 HubAccess::InputSequence(hub) == 3 && !maintenance &&
                 HubAccess::SerialDescriptor(hub) == -1 && HubAccess::Tavrins(hub).empty() &&
                 HubAccess::UnpairedTavrins(hub).empty() &&
                 HubAccess::ScanCandidates(hub).empty() && HubAccess::EnabledSensors(hub).empty() &&
                 HubAccess::AvailableSensors(hub).empty() &&
                 HubAccess::EnabledPushbuttons(hub).empty() &&
                 HubAccess::AvailablePushbuttons(hub).empty() &&
                 HubAccess::KeyboardCount(hub) == 0 && !HubAccess::ConnectedTavrin(hub),
             "initial values");
       }},
  };
  // Set before the first constructor runs. These hubs are not started, so the rows see the
  // constructor's values: the device lists are empty here, whereas a hub from MakeHub(2) already
  // has its slots.
  SetProcessType(2);
  for (const auto& [what, check] : cases) {
    RefPtr<nsRadioHub> hub = new nsRadioHub();
    EXPECT_TRUE(check(hub)) << what;
  }
  // Its internal error is the web-server process's attribute.
  RefPtr<nsRadioHub> hub = new nsRadioHub();
  uint32_t error = 99;
  EXPECT_EQ(NS_OK, hub->GetInternalError(&error));
  // With no start-up there has been no search for an adapter, so the answer is 0; a started hub
  // that finds none answers 1.
  EXPECT_EQ(0u, error);
}

// A hub whose start-up never ran has no observers, adapter or timers: it
// goes all the same, and stops its (absent) engine once.
TEST_F(HubObjectTest, AHubThatNeverStartedGoesQuietly) {
  {
    // The inner block ends the hub's life before the log is counted, so the single line covers
    // both the quit-application call and the destructor.
    RefPtr<nsRadioHub> hub = new nsRadioHub();
    EXPECT_EQ(NS_OK, hub->Observe(nullptr, "quit-application", nullptr));
  }
  EXPECT_EQ(1u, Logged("Stopping the connection engine"));
}

// "xpcom-shutdown": the observers leave the inter-process service, no
// timer fires afterwards, the engine is stopped once (the destructor does
// not stop it again).
TEST_F(HubObjectTest, AfterXpcomShutdownNothingOfTheHubRuns) {
  // Virtual time comes before MakeHub, so the timers set below run on it.
  vemto::clock::UseVirtualTime(0);
  nsRadioHub* hub = MakeHub(2);
  // Start-up registered the hub on the five topics.
  for (const char* topic : kTopics) ASSERT_TRUE(Observes(hub, topic)) << topic;
  // The callback must be a plain function pointer and so can't capture; the counter reaches it
  // through the closure argument.
  int fired = 0;
  auto count = [](nsITimer*, void* aFired) { ++*static_cast<int*>(aFired); };
  // These are the hub's own timer members, filled by the test, so shutdown has live timers to
  // cancel.
  for (nsCOMPtr<nsITimer>* timer :
       {&HubAccess::EngineTimer(hub), &HubAccess::ScanStateTimer(hub)}) {
    *timer = do_CreateInstance(NS_TIMER_CONTRACTID);
    ASSERT_EQ(NS_OK, (*timer)->InitWithFuncCallback(count, &fired, 1000, nsITimer::TYPE_ONE_SHOT));
  }
  // Arms a third timer, due at 300000. With the two at 1000, all of them fall within the 600000 ms
  // advanced below.
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));

  EXPECT_EQ(NS_OK, hub->Observe(nullptr, "xpcom-shutdown", nullptr));
  for (const char* topic : kTopics) EXPECT_FALSE(Observes(hub, topic)) << topic;
  AdvanceAndRun(600000);
  EXPECT_EQ(0, fired);
  EXPECT_EQ(0u, Logged("Begin MaintenanceModeTimeout"));
  EXPECT_TRUE(HubAccess::EngineStopped(hub));
  EXPECT_EQ(1u, Logged("Stopping the connection engine"));

  // A second "xpcom-shutdown" and the destructor stop no engine again.
  EXPECT_EQ(NS_OK, hub->Observe(nullptr, "xpcom-shutdown", nullptr));
  // Drops the fixture's reference and runs the destructor; the raw pointer hub must not be used
  // after this.
  mHub = nullptr;
  EXPECT_EQ(1u, Logged("Stopping the connection engine"));
  vemto::clock::UseRealTime();
}

// The last release with the keep-alive armed: the time-out never reaches
// the freed hub.
TEST_F(HubObjectTest, AReleasedHubsKeepAliveNeverFires) {
  vemto::clock::UseVirtualTime(0);
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  // One second short of the 300000 ms time-out, so the timer is still pending when the hub goes.
  AdvanceAndRun(299000);
  mHub = nullptr;
  // Takes the clock to 899000, far beyond the due time, so a timer that survived the hub would
  // have fired.
  AdvanceAndRun(600000);
  EXPECT_EQ(0u, Logged("Begin MaintenanceModeTimeout"));
  // No shutdown topic was sent here, so this one stop comes from the destructor.
  EXPECT_EQ(1u, Logged("Stopping the connection engine"));
  vemto::clock::UseRealTime();
}

}  // namespace

// Events posted to the engine thread: codes, order, ownership of their data,
// the hub monitor around posting, and the engine's shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "ModuleSimulator.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace vemto::radiohub::test {
namespace {

using EngineThreadTest = EngineFixture;

constexpr uint32_t kWaitMs = 10000;

// Whether the main thread (the test's) is asleep, as it is when blocked on
// a lock.
bool MainThreadSleeps() {
  std::ifstream stat("/proc/self/task/" + std::to_string(getpid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Waits on another thread's state without the main loop (bounded).
template <class Predicate>
bool Await(Predicate aDone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(EngineThreadTest, CodesOrderAndData) {
  nsRadioHub* hub = MakeHub(2);
  HubAccess::SetActiveState(hub, ST_CONNECTED);
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("k1")));
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("k2")));
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::RFID_INPUT, Key("r1")));
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::ERROR_EVENT, nullptr));
  for (uint32_t refused : {2u, 13u, 0xFFFFFFFFu})
    EXPECT_EQ(NS_ERROR_FAILURE, hub->DispatchAsyncEvent(refused, Key("lost")));
  // Data given with a code that carries none goes with the event.
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::TIMEOUT, Key("stray")));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return RanCount() == 5; }, kWaitMs));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return mDestroyed == 7; }, kWaitMs));
  EXPECT_EQ((std::vector<RanAction>{{ST_HID_KEY_EVENT, "k1"},
                                    {ST_HID_KEY_EVENT, "k2"},
                                    {ST_RFID_EVENT, "r1"},
                                    {ST_DISCONNECT, ""},
                                    {ST_START_SCAN, ""}}),
            Ran());
  EXPECT_EQ(3u, Logged("DispatchAsyncEvent Event unknown"));
  EXPECT_EQ(1u, Logged("Creating state machine thread"));
  EXPECT_NE(nullptr, HubAccess::EngineThread(hub));
}

TEST_F(EngineThreadTest, AFailedThreadLosesTheEventAndItsData) {
  nsRadioHub* hub = MakeHub(2);
  HubAccess::SetActiveState(hub, ST_CONNECTED);
  testing::FailNextEngineThread(NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("k1")));
  EXPECT_EQ(1, mDestroyed.load());
  EXPECT_EQ(1u, mCapture->Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
  EXPECT_EQ(nullptr, HubAccess::EngineThread(hub));
  // The next post tries again.
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("k2")));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return mDestroyed == 2; }, kWaitMs));
  EXPECT_EQ((std::vector<RanAction>{{ST_HID_KEY_EVENT, "k2"}}), Ran());
  EXPECT_EQ(2u, Logged("Creating state machine thread"));
}

// A post takes the hub monitor: it waits while an action holds it, and goes
// through while the action waits on it.
TEST_F(EngineThreadTest, PostingWaitsForAnActionThatHoldsTheMonitor) {
  nsRadioHub* hub = MakeHub(2);
  vemto::clock::UseVirtualTime(0);
  std::atomic<bool> entered{false}, posting{false}, posted{false}, postedWhileHeld{true};
  std::atomic<bool> waitEnded{false};
  SetBody([&](nsRadioHub* aHub, HubState aState, const NoEventData*) -> nsresult {
    if (aState == ST_START_SCAN && !entered.exchange(true)) {
      Await([&] { return posting.load() && MainThreadSleeps(); });
      postedWhileHeld = posted.load();
    } else if (aState == ST_STOP_SCAN) {
      HubAccess::Monitor(aHub).Wait(PR_MillisecondsToInterval(1000));
      waitEnded = true;
    }
    return NS_OK;
  });

  ASSERT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
  ASSERT_TRUE(Await([&] { return entered.load(); }));
  posting = true;
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::SCAN_FOUND, nullptr));
  posted = true;
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return RanCount() == 2; }, kWaitMs));
  EXPECT_FALSE(postedWhileHeld);

  // ST_STOP_SCAN now waits on the monitor in virtual time.
  ASSERT_TRUE(Await([] { return vemto::clock::detail::HasVirtualWaiters(); }));
  EXPECT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::AUTHENTICATION, nullptr));
  EXPECT_FALSE(waitEnded);
  vemto::clock::Advance(1000);
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return RanCount() == 3; }, kWaitMs));
  EXPECT_TRUE(waitEnded);
  EXPECT_EQ(
      (std::vector<RanAction>{{ST_START_SCAN, ""}, {ST_STOP_SCAN, ""}, {ST_AUTHENTICATION, ""}}),
      Ran());
}

// Shutdown: the running action ends, queued events are dropped with their
// data, the thread is joined, the terminal closed, and no hub timer fires.
TEST_F(EngineThreadTest, ShutdownStopsTheEngineOnce) {
  ModuleSimulator module;
  module.AttachAsSerialAdapter();
  nsRadioHub* hub = MakeHub(2);
  nsCOMPtr<nsISystemAdapterSerial> serial = HubAccess::SerialAdapter(hub);
  ASSERT_TRUE(serial);
  ASSERT_EQ(NS_OK, serial->Open());
  vemto::clock::UseVirtualTime(0);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));

  // The running action waits on the monitor (so that a second event can be
  // posted) until the engine is stopped.
  std::atomic<bool> endedAfterStop{false};
  SetBody([&](nsRadioHub* aHub, HubState, const NoEventData*) -> nsresult {
    while (!HubAccess::EngineStopped(aHub))
      HubAccess::Monitor(aHub).Wait(PR_MillisecondsToInterval(3600000));
    endedAfterStop = true;
    return NS_OK;
  });
  HubAccess::SetActiveState(hub, ST_CONNECTED);
  ASSERT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("running")));
  ASSERT_TRUE(Await([] { return vemto::clock::detail::HasVirtualWaiters(); }));
  ASSERT_EQ(NS_OK, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("queued")));
  // Wakes the waiting action once the stop is under way, as an answer would.
  std::thread waker([&] {
    Await([&] { return HubAccess::EngineStopped(hub); });
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(hub));
    lock.NotifyAll();
  });

  EXPECT_EQ(NS_OK, hub->Observe(nullptr, "xpcom-shutdown", nullptr));
  waker.join();
  EXPECT_TRUE(endedAfterStop);
  EXPECT_EQ((std::vector<RanAction>{{ST_HID_KEY_EVENT, "running"}}), Ran());
  EXPECT_EQ(2, mDestroyed.load());
  EXPECT_EQ(nullptr, HubAccess::EngineThread(hub));
  int32_t fd = -1;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, serial->GetFileDescriptor(&fd));

  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, hub->DispatchAsyncEvent(nsRadioHub::HID_INPUT, Key("late")));
  EXPECT_EQ(3, mDestroyed.load());
  EXPECT_EQ(NS_OK, hub->Observe(nullptr, "xpcom-shutdown", nullptr));
  EXPECT_EQ(1u, Logged("Stopping the connection engine"));

  // The maintenance time-out (five minutes) never comes.
  vemto::clock::Advance(600000);
  NS_ProcessPendingEvents(nullptr);
  bool maintenance = false;
  EXPECT_EQ(NS_OK, hub->GetMaintenanceMode(&maintenance));
  EXPECT_TRUE(maintenance);
  EXPECT_EQ(1u, Ran().size());
}

}  // namespace
}  // namespace vemto::radiohub::test

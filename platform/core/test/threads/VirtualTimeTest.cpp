// Timers on virtual time: the clock moves only when the test says so, and
// Advance posts what became due before it returns, so the checks below need
// no waiting at all.
#include <vector>

#include "ComponentModelFixture.h"
#include "TimerProbe.h"
#include "nsComponentManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace {

constexpr int64_t kStartMicros = 1'700'000'000'000'000;  // a wall time in 2023

class VirtualTime : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    vemto::clock::UseVirtualTime(kStartMicros);
  }
  nsCOMPtr<nsITimer> NewTimer() {
    nsCOMPtr<nsITimer> timer = do_CreateInstance("@mozilla.org/timer;1");
    EXPECT_TRUE(timer);
    return timer;
  }
  // Moves the clock and runs what it made due on main.
  void AdvanceAndRun(int64_t ms) {
    vemto::clock::Advance(ms);
    ASSERT_EQ(NS_OK, NS_ProcessPendingEvents(nullptr));
  }
  // Lets repeating timers that are behind catch up at the current time.
  void Settle() {
    for (int round = 0; round < 20; ++round) AdvanceAndRun(0);
  }
};

TEST_F(VirtualTime, ClockReadsVirtualTimeAndMovesOnlyOnAdvance) {
  EXPECT_TRUE(vemto::clock::UsingVirtualTime());
  EXPECT_EQ(kStartMicros, vemto::clock::NowMicroseconds());
  const int64_t monotonic = vemto::clock::MonotonicMilliseconds();
  vemto::clock::Advance(1500);
  EXPECT_EQ(kStartMicros + 1'500'000, vemto::clock::NowMicroseconds());
  EXPECT_EQ(monotonic + 1500, vemto::clock::MonotonicMilliseconds());
  vemto::clock::Advance(-10);  // time never goes back
  EXPECT_EQ(kStartMicros + 1'500'000, vemto::clock::NowMicroseconds());
}

TEST_F(VirtualTime, AFiveMinuteTimerFiresAsSoonAsTheClockReachesIt) {
  for (CallbackKind kind :
       {CallbackKind::Interface, CallbackKind::Observer, CallbackKind::Function}) {
    SCOPED_TRACE(KindName(kind));
    RefPtr<TimerProbe> probe = new TimerProbe();
    nsCOMPtr<nsITimer> timer = NewTimer();
    ASSERT_EQ(NS_OK, ArmProbe(timer, kind, probe, 300'000));
    AdvanceAndRun(299'999);
    EXPECT_EQ(0, probe->fired.load());
    AdvanceAndRun(1);
    EXPECT_EQ(1, probe->fired.load());
    EXPECT_EQ(PR_GetCurrentThread(), probe->lastThread.load());
  }
}

TEST_F(VirtualTime, TimersFireInDueOrderAndOnlyWhenDue) {
  std::vector<int> order;
  struct Armed {
    uint32_t delay;
    RefPtr<TimerProbe> probe;
    nsCOMPtr<nsITimer> timer;
  };
  // Armed out of order; two share a due time and keep their arming order.
  std::vector<Armed> timers;
  for (uint32_t delay : {3000u, 1000u, 2000u, 10'000u, 2000u}) {
    Armed armed{delay, new TimerProbe(), NewTimer()};
    const int id = int(timers.size());
    armed.probe->onFire = [&order, id](nsITimer*, int) { order.push_back(id); };
    ASSERT_EQ(NS_OK, armed.timer->InitWithCallback(armed.probe, delay, nsITimer::TYPE_ONE_SHOT));
    timers.push_back(std::move(armed));
  }
  AdvanceAndRun(5000);
  EXPECT_EQ((std::vector<int>{1, 2, 4, 0}), order);
  EXPECT_EQ(0, timers[3].probe->fired.load());
  AdvanceAndRun(5000);
  EXPECT_EQ((std::vector<int>{1, 2, 4, 0, 3}), order);
}

TEST_F(VirtualTime, CancelOrReArmAfterTheFiringWasPostedWins) {
  RefPtr<TimerProbe> first = new TimerProbe(), second = new TimerProbe();
  nsCOMPtr<nsITimer> timer = NewTimer();

  ASSERT_EQ(NS_OK, timer->InitWithCallback(first, 1000, nsITimer::TYPE_ONE_SHOT));
  vemto::clock::Advance(1000);  // the firing is now queued on main
  bool pending = false;
  nsCOMPtr<nsIThread> main;
  ASSERT_EQ(NS_OK, NS_GetMainThread(getter_AddRefs(main)));
  EXPECT_EQ(NS_OK, main->HasPendingEvents(&pending));
  EXPECT_TRUE(pending);
  EXPECT_EQ(NS_OK, timer->Cancel());
  ASSERT_EQ(NS_OK, NS_ProcessPendingEvents(nullptr));
  EXPECT_EQ(0, first->fired.load());

  ASSERT_EQ(NS_OK, timer->InitWithCallback(first, 1000, nsITimer::TYPE_ONE_SHOT));
  vemto::clock::Advance(1000);
  ASSERT_EQ(NS_OK, timer->InitWithCallback(second, 1000, nsITimer::TYPE_ONE_SHOT));
  AdvanceAndRun(0);
  EXPECT_EQ(0, first->fired.load());
  EXPECT_EQ(0, second->fired.load());
  AdvanceAndRun(1000);
  EXPECT_EQ(0, first->fired.load());
  EXPECT_EQ(1, second->fired.load());
}

TEST_F(VirtualTime, SetDelayOnAnArmedTimerCountsFromNow) {
  RefPtr<TimerProbe> probe = new TimerProbe();
  nsCOMPtr<nsITimer> timer = NewTimer();
  ASSERT_EQ(NS_OK, timer->InitWithCallback(probe, 1000, nsITimer::TYPE_ONE_SHOT));
  AdvanceAndRun(800);
  ASSERT_EQ(NS_OK, timer->SetDelay(1000));
  AdvanceAndRun(500);  // the first arming's due time passed
  EXPECT_EQ(0, probe->fired.load());
  AdvanceAndRun(500);
  EXPECT_EQ(1, probe->fired.load());

  // On an unarmed timer it only records the delay.
  ASSERT_EQ(NS_OK, timer->SetDelay(10));
  AdvanceAndRun(100);
  EXPECT_EQ(1, probe->fired.load());
}

TEST_F(VirtualTime, RepeatingTypesDifferInHowTheyCatchUp) {
  struct Case {
    uint32_t type;
    int afterLongJump;  // firings after the clock jumps five periods at once
  };
  for (const Case& c :
       {Case{nsITimer::TYPE_REPEATING_SLACK, 1}, Case{nsITimer::TYPE_REPEATING_PRECISE, 5},
        Case{nsITimer::TYPE_REPEATING_PRECISE_CAN_SKIP, 1}}) {
    SCOPED_TRACE(c.type);
    RefPtr<TimerProbe> probe = new TimerProbe();
    nsCOMPtr<nsITimer> timer = NewTimer();
    ASSERT_EQ(NS_OK, timer->InitWithCallback(probe, 1000, c.type));
    for (int period = 1; period <= 3; ++period) {
      AdvanceAndRun(1000);
      EXPECT_EQ(period, probe->fired.load());
    }
    const int before = probe->fired.load();
    AdvanceAndRun(5000);
    Settle();
    EXPECT_EQ(before + c.afterLongJump, probe->fired.load());
    AdvanceAndRun(1000);
    EXPECT_EQ(before + c.afterLongJump + 1, probe->fired.load());
    EXPECT_EQ(NS_OK, timer->Cancel());
    AdvanceAndRun(10'000);
    EXPECT_EQ(before + c.afterLongJump + 1, probe->fired.load());
  }
}

TEST_F(VirtualTime, TimerArmedOnAWorkerFiresThere) {
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker)));
  PRThread* workerPR = nullptr;
  worker->GetPRThread(&workerPR);
  RefPtr<TimerProbe> probe = new TimerProbe();
  nsCOMPtr<nsITimer> timer;
  nsCOMPtr<nsIRunnable> arm = NS_NewRunnableFunction("arm", [&] {
    timer = NewTimer();
    EXPECT_EQ(NS_OK, timer->InitWithCallback(probe, 60'000, nsITimer::TYPE_ONE_SHOT));
  });
  ASSERT_EQ(NS_OK, worker->Dispatch(arm, NS_DISPATCH_SYNC));
  vemto::clock::Advance(60'000);
  // Posted to the worker's queue; a synchronous no-op behind it proves it ran.
  nsCOMPtr<nsIRunnable> barrier = NS_NewRunnableFunction("barrier", [] {});
  ASSERT_EQ(NS_OK, worker->Dispatch(barrier, NS_DISPATCH_SYNC));
  EXPECT_EQ(1, probe->fired.load());
  EXPECT_EQ(workerPR, probe->lastThread.load());
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(VirtualTime, SwitchingClocksKeepsTheTimeATimerHadLeft) {
  vemto::clock::UseRealTime();
  RefPtr<TimerProbe> probe = new TimerProbe();
  nsCOMPtr<nsITimer> timer = NewTimer();
  ASSERT_EQ(NS_OK, timer->InitWithCallback(probe, 100'000, nsITimer::TYPE_ONE_SHOT));
  vemto::clock::UseVirtualTime(kStartMicros);
  AdvanceAndRun(90'000);  // generous: the real time spent before the switch is small
  EXPECT_EQ(0, probe->fired.load());
  AdvanceAndRun(10'000);
  EXPECT_EQ(1, probe->fired.load());
}

TEST_F(VirtualTime, CoreShutdownReturnsToRealTime) {
  vemto::core::Shutdown();
  EXPECT_FALSE(vemto::clock::UsingVirtualTime());
  ASSERT_EQ(NS_OK, vemto::core::Startup());
}

}  // namespace

// Timers on the real clock, with short delays. Absence of a firing is shown
// with a later sentinel timer on the same thread: timers reach a thread in
// due order, so once the sentinel fired, an earlier one would have too.
#include "ComponentModelFixture.h"
#include "TimerProbe.h"
#include "nsComponentManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/TestMainLoop.h"

namespace {

constexpr uint32_t kHangGuardMs = 10000;
constexpr CallbackKind kAllKinds[] = {CallbackKind::Interface, CallbackKind::Observer,
                                      CallbackKind::Function};

class RealTimeTimers : public ComponentModelTest {
 protected:
  nsCOMPtr<nsITimer> NewTimer() {
    nsCOMPtr<nsITimer> timer = do_CreateInstance("@mozilla.org/timer;1");
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(timer);
    return timer;
  }
  bool WaitFor(TimerProbe* probe, int count) {
    // At least `count`, so an extra firing does not make the wait miss its goal; the tests check
    // exact counts themselves.
    return vemto::test::RunMainLoopUntil([&] { return probe->fired.load() >= count; },
                                         kHangGuardMs);
  }
  // Runs the main loop until a timer armed now for `delay` ms has fired.
  void RunPast(uint32_t delay) {
    RefPtr<TimerProbe> sentinel = new TimerProbe();
    nsCOMPtr<nsITimer> timer = NewTimer();
    ASSERT_EQ(NS_OK, timer->InitWithCallback(sentinel, delay, nsITimer::TYPE_ONE_SHOT));
    ASSERT_TRUE(WaitFor(sentinel, 1));
  }
  // Gives the calling thread, which is main only because the test bodies call it there.
  PRThread* MainPR() { return PR_GetCurrentThread(); }
};

TEST_F(RealTimeTimers, OneShotFiresOnceOnTheArmingThreadThenLetsGoOfTheCallback) {
  for (CallbackKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    RefPtr<TimerProbe> probe = new TimerProbe();
    nsCOMPtr<nsITimer> timer = NewTimer();
    ASSERT_EQ(NS_OK, ArmProbe(timer, kind, probe, 10));
    // Only this kind is armed with an nsITimerCallback, which GetCallback can then hand back.
    if (kind == CallbackKind::Interface) {
      nsCOMPtr<nsITimerCallback> held;
      EXPECT_EQ(NS_OK, timer->GetCallback(getter_AddRefs(held)));
      EXPECT_EQ(static_cast<nsITimerCallback*>(probe.get()), held.get());
    }
    ASSERT_TRUE(WaitFor(probe, 1));
    EXPECT_EQ(MainPR(), probe->lastThread.load());
    EXPECT_EQ(timer.get(), probe->lastTimer.load());
    // A wrong second firing 10 ms after the first would be due before this 20 ms sentinel.
    RunPast(20);
    EXPECT_EQ(1, probe->fired.load());
    // Zero means that only the test's own `probe` still holds a reference, so the fired timer has
    // dropped its one although the timer object lives on.
    EXPECT_EQ(0u, probe->OtherReferences());
    nsCOMPtr<nsITimerCallback> held;
    EXPECT_EQ(NS_OK, timer->GetCallback(getter_AddRefs(held)));
    EXPECT_FALSE(held);
  }
}

TEST_F(RealTimeTimers, ArmingAgainReplacesTheEarlierArming) {
  RefPtr<TimerProbe> first = new TimerProbe(), second = new TimerProbe();
  nsCOMPtr<nsITimer> timer = NewTimer();
  // The replaced arming is due first, at 5 ms against 15, so if it were still alive it would fire
  // before `second` does.
  ASSERT_EQ(NS_OK, timer->InitWithCallback(first, 5, nsITimer::TYPE_ONE_SHOT));
  ASSERT_EQ(NS_OK, timer->InitWithCallback(second, 15, nsITimer::TYPE_ONE_SHOT));
  EXPECT_EQ(0u, first->OtherReferences());  // the replaced callback is let go at once
  uint32_t delay = 0;
  EXPECT_EQ(NS_OK, timer->GetDelay(&delay));
  EXPECT_EQ(15u, delay);
  ASSERT_TRUE(WaitFor(second, 1));
  RunPast(20);
  EXPECT_EQ(0, first->fired.load());
  EXPECT_EQ(1, second->fired.load());
}

TEST_F(RealTimeTimers, CancelStopsAnArmedTimerAndIsHarmlessOnAnUnarmedOne) {
  nsCOMPtr<nsITimer> timer = NewTimer();
  EXPECT_EQ(NS_OK, timer->Cancel());
  for (CallbackKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    RefPtr<TimerProbe> probe = new TimerProbe();
    // The same timer serves each kind in turn, so from the second round on this also shows that a
    // cancelled timer can be armed again.
    ASSERT_EQ(NS_OK, ArmProbe(timer, kind, probe, 5));
    EXPECT_EQ(NS_OK, timer->Cancel());
    // Checked before the main loop runs, so Cancel itself must have released the callback.
    EXPECT_EQ(0u, probe->OtherReferences());
    EXPECT_EQ(NS_OK, timer->Cancel());
    // Four times the cancelled 5 ms delay, so a firing that survived would be counted by now.
    RunPast(20);
    EXPECT_EQ(0, probe->fired.load());
  }
}

TEST_F(RealTimeTimers, RepeatingTimerFiresUntilCancelled) {
  for (uint32_t type : {nsITimer::TYPE_REPEATING_SLACK, nsITimer::TYPE_REPEATING_PRECISE,
                        nsITimer::TYPE_REPEATING_PRECISE_CAN_SKIP}) {
    SCOPED_TRACE(type);
    RefPtr<TimerProbe> probe = new TimerProbe();
    // Cancels from inside the fifth callback, before the timer can fire again, which is what makes
    // the exact count of 5 below possible.
    probe->onFire = [](nsITimer* timer, int count) {
      if (count == 5) timer->Cancel();
    };
    nsCOMPtr<nsITimer> timer = NewTimer();
    ASSERT_EQ(NS_OK, timer->InitWithCallback(probe, 2, type));
    // A start value that GetType has to overwrite for the comparison to pass.
    uint32_t armedType = 99;
    EXPECT_EQ(NS_OK, timer->GetType(&armedType));
    EXPECT_EQ(type, armedType);
    ASSERT_TRUE(WaitFor(probe, 5));
    // Covers ten periods of 2 ms, so a timer that went on repeating would push the count past 5.
    RunPast(20);
    EXPECT_EQ(5, probe->fired.load());
    probe->onFire = nullptr;
    EXPECT_EQ(0u, probe->OtherReferences());
  }
}

TEST_F(RealTimeTimers, TimerArmedOnAWorkerFiresOnThatWorker) {
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker)));
  PRThread* workerPR = nullptr;
  worker->GetPRThread(&workerPR);
  RefPtr<TimerProbe> probe = new TimerProbe();
  nsCOMPtr<nsITimer> timer;
  nsCOMPtr<nsIRunnable> arm = NS_NewRunnableFunction("arm", [&] {
    timer = NewTimer();
    EXPECT_EQ(NS_OK, timer->InitWithCallback(probe, 10, nsITimer::TYPE_ONE_SHOT));
  });
  // Synchronous, so `timer` is set and armed before main reads it below, and the references
  // captured by the lambda stay valid while it runs.
  ASSERT_EQ(NS_OK, worker->Dispatch(arm, NS_DISPATCH_SYNC));
  nsCOMPtr<nsIEventTarget> target;
  // No target was set, so the timer must have taken the thread that armed it.
  EXPECT_EQ(NS_OK, timer->GetTarget(getter_AddRefs(target)));
  EXPECT_EQ(static_cast<nsIEventTarget*>(worker.get()), target.get());
  ASSERT_TRUE(WaitFor(probe, 1));
  EXPECT_EQ(workerPR, probe->lastThread.load());
  // Comes after the firing, because the worker has to be running its queue to receive it.
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(RealTimeTimers, ExplicitTargetTakesTheFiring) {
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker)));
  PRThread* workerPR = nullptr;
  worker->GetPRThread(&workerPR);
  RefPtr<TimerProbe> probe = new TimerProbe();
  nsCOMPtr<nsITimer> timer = NewTimer();
  // Set before arming. The timer is armed on main, so without this the firing would arrive there,
  // as in the one-shot test above.
  ASSERT_EQ(NS_OK, timer->SetTarget(worker));
  ASSERT_EQ(NS_OK, timer->InitWithCallback(probe, 5, nsITimer::TYPE_ONE_SHOT));
  ASSERT_TRUE(WaitFor(probe, 1));
  EXPECT_EQ(workerPR, probe->lastThread.load());
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(RealTimeTimers, RefusesWhatCannotBeArmed) {
  nsCOMPtr<nsITimer> timer = NewTimer();
  RefPtr<TimerProbe> probe = new TimerProbe();
  EXPECT_EQ(NS_ERROR_INVALID_ARG, timer->InitWithCallback(nullptr, 5, nsITimer::TYPE_ONE_SHOT));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, timer->InitWithCallback(probe, 5, 4));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, timer->SetType(7));
  // A refused arming must not keep a reference to the callback it was given.
  EXPECT_EQ(0u, probe->OtherReferences());
}

}  // namespace

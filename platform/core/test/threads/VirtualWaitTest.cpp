// Timed lock waits on virtual time: they end when the clock is advanced past
// them or when they are notified, never because real time passed.
#include <atomic>
#include <thread>

#include "ComponentModelFixture.h"
#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "mozilla/ReentrantMonitor.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace {

constexpr int64_t kStartMicros = 1'700'000'000'000'000;

class VirtualWait : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    vemto::clock::UseVirtualTime(kStartMicros);
  }

  // Waits (in real time, bounded) until a thread sits in a virtual-time
  // wait: proof that the wait did not go to the real clock.
  static bool SomeoneWaitsInVirtualTime() {
    return vemto::test::RunMainLoopUntil(vemto::clock::detail::HasVirtualWaiters, 10000);
  }

  // Waits (bounded) for `flag`; when it never comes, frees the waiting
  // thread with a large advance so the test fails instead of hanging.
  static bool Eventually(const std::atomic<bool>& flag) {
    if (vemto::test::RunMainLoopUntil([&] { return flag.load(); }, 10000)) return true;
    vemto::clock::Advance(24 * 3600 * 1000);
    return false;
  }
};

TEST_F(VirtualWait, ACondVarWaitOfTwoSecondsEndsWhenTheClockIsAdvancedTwoSeconds) {
  mozilla::Mutex mutex("VirtualWait");
  mozilla::CondVar condVar(mutex, "VirtualWait.condVar");
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    mozilla::MutexAutoLock lock(mutex);
    EXPECT_EQ(NS_OK, condVar.Wait(PR_SecondsToInterval(2)));
    returned = true;
  });
  ASSERT_TRUE(SomeoneWaitsInVirtualTime());
  vemto::clock::Advance(1999);
  EXPECT_FALSE(returned.load());
  vemto::clock::Advance(1);
  EXPECT_TRUE(Eventually(returned));
  waiter.join();
}

// The usual shape of an interval wait: loop until the time is used up,
// measuring it on the platform's clock.
TEST_F(VirtualWait, AWaitLoopMeasuredOnThePlatformClockEndsOnItsDeadline) {
  mozilla::Mutex mutex("VirtualWait");
  mozilla::CondVar condVar(mutex, "VirtualWait.condVar");
  const PRIntervalTime total = PR_SecondsToInterval(30);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    mozilla::MutexAutoLock lock(mutex);
    const uint32_t start = vemto::clock::IntervalNow();
    for (;;) {
      const PRIntervalTime elapsed = vemto::clock::IntervalNow() - start;
      if (elapsed >= total) break;
      condVar.Wait(total - elapsed);
    }
    returned = true;
  });
  ASSERT_TRUE(SomeoneWaitsInVirtualTime());
  for (int i = 0; i < 3; ++i) vemto::clock::Advance(10'000);
  EXPECT_TRUE(Eventually(returned));
  waiter.join();
}

TEST_F(VirtualWait, NotifyEndsAVirtualWaitBeforeItsDeadline) {
  mozilla::Mutex mutex("VirtualWait");
  mozilla::CondVar condVar(mutex, "VirtualWait.condVar");
  bool ready = false;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    mozilla::MutexAutoLock lock(mutex);
    while (!ready) condVar.Wait(PR_SecondsToInterval(3600));
    returned = true;
  });
  ASSERT_TRUE(SomeoneWaitsInVirtualTime());
  {
    mozilla::MutexAutoLock lock(mutex);
    ready = true;
    EXPECT_EQ(NS_OK, condVar.Notify());
  }
  EXPECT_TRUE(Eventually(returned));
  waiter.join();
}

TEST_F(VirtualWait, AMonitorWaitGivesUpNestedEntriesAndEndsOnTheVirtualDeadline) {
  mozilla::ReentrantMonitor monitor("VirtualWait");
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    monitor.Enter();
    monitor.Enter();
    EXPECT_EQ(NS_OK, monitor.Wait(PR_SecondsToInterval(5)));
    returned = true;
    monitor.Exit();
    monitor.Exit();
  });
  ASSERT_TRUE(SomeoneWaitsInVirtualTime());
  {
    // Gets in only because the wait gave up both entries.
    mozilla::ReentrantMonitorAutoEnter enter(monitor);
    EXPECT_FALSE(returned.load());
  }
  vemto::clock::Advance(5000);
  EXPECT_TRUE(Eventually(returned));
  waiter.join();
  // Both entries were taken back and given up again: free for anyone.
  std::thread([&] { mozilla::ReentrantMonitorAutoEnter enter(monitor); }).join();
  EXPECT_EQ(NS_ERROR_FAILURE, monitor.Wait(PR_SecondsToInterval(1)));  // not inside it
}

TEST_F(VirtualWait, IntervalClockFollowsVirtualTime) {
  const uint32_t before = vemto::clock::IntervalNow();
  vemto::clock::Advance(1500);
  EXPECT_EQ(PR_MillisecondsToInterval(1500), vemto::clock::IntervalNow() - before);
}

}  // namespace

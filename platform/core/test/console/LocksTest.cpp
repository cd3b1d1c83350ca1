// The NSPR-backed locks: exclusion, waiting, nested monitor entries, and the
// fatal path when NSPR cannot allocate a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "mozilla/ReentrantMonitor.h"

using mozilla::CondVar;
using mozilla::Mutex;
using mozilla::MutexAutoLock;
using mozilla::MutexAutoUnlock;
using mozilla::ReentrantMonitor;
using mozilla::ReentrantMonitorAutoEnter;

namespace {

// A short timed wait for polling loops; a timeout is not an error.
constexpr PRIntervalTime kProbe = 1;

TEST(MutexTest, GuardsMakeIncrementsExclusive) {
  Mutex mutex("MutexTest");
  long counter = 0;  // deliberately not atomic: only the mutex protects it
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  // Every thread starts at once, so that their rounds overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::atomic<int> spin{0};
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        MutexAutoLock lock(mutex);
        long seen = counter;
        // Widens the window a missing lock would expose: a short spin on
        // every round, and now and then a yield, so that another thread runs
        // inside it even on one core. A yield on every round would cost a
        // time slice per round on a loaded machine.
        for (int k = 0; k < 64; ++k) spin.fetch_add(1, std::memory_order_relaxed);
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(MutexTest, AutoUnlockReleasesForItsScopeAndRetakes) {
  Mutex mutex("MutexTest");
  int value = 0;
  MutexAutoLock lock(mutex);
  {
    MutexAutoUnlock unlock(mutex);
    // Joined inside the scope: this only finishes if the mutex is free.
    std::thread([&] {
      MutexAutoLock inner(mutex);
      value = 1;
    }).join();
  }
  EXPECT_EQ(value, 1);
}

TEST(CondVarTest, WaitReturnsAfterNotifyFromAnotherThread) {
  Mutex mutex("CondVarTest");
  CondVar ready(mutex, "CondVarTest.ready");
  int value = 0;
  std::thread producer([&] {
    MutexAutoLock lock(mutex);
    value = 42;
    EXPECT_EQ(ready.Notify(), NS_OK);
  });
  {
    MutexAutoLock lock(mutex);
    while (value == 0) ASSERT_EQ(ready.Wait(), NS_OK);
    EXPECT_EQ(value, 42);
  }
  producer.join();
}

TEST(CondVarTest, NotifyAllWakesEveryWaiterAndTimeoutIsNotAnError) {
  Mutex mutex("CondVarTest");
  CondVar go(mutex, "CondVarTest.go");
  bool released = false;
  int waiting = 0;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      MutexAutoLock lock(mutex);
      ++waiting;
      while (!released) EXPECT_EQ(go.Wait(), NS_OK);
      ++woken;
    });
  }
  for (;;) {
    MutexAutoLock lock(mutex);
    if (waiting == 3) break;
    // A short wait that usually times out: still NS_OK, callers re-check.
    EXPECT_EQ(go.Wait(kProbe), NS_OK);
  }
  {
    MutexAutoLock lock(mutex);
    released = true;
    EXPECT_EQ(go.NotifyAll(), NS_OK);
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 3);
}

// A thread entered twice waits; another thread gets in and notifies; the
// waiter comes back entered twice, so one Exit still leaves it inside.
TEST(ReentrantMonitorTest, WaitReleasesNestedEntriesAndRestoresThem) {
  ReentrantMonitor monitor("ReentrantMonitorTest");
  bool waiterReady = false;
  bool notified = false;
  std::atomic<int> waiterStage{0};  // 1: after the first Exit, 2: just before the second
  std::atomic<bool> probeStarting{false};
  int stageSeenByProbe = -1;

  std::thread waiter([&] {
    monitor.Enter();
    monitor.Enter();
    waiterReady = true;
    while (!notified) EXPECT_EQ(monitor.Wait(), NS_OK);
    monitor.Exit();
    waiterStage = 1;
    // A probe now tries to enter; with the nesting intact it cannot get in
    // until the second Exit. The pause only gives a broken monitor the
    // chance to show itself; a correct one passes however long it is.
    std::thread probe([&] {
      probeStarting = true;
      ReentrantMonitorAutoEnter enter(monitor);
      stageSeenByProbe = waiterStage;
    });
    while (!probeStarting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiterStage = 2;
    monitor.Exit();
    probe.join();
  });

  // The waiter holds the monitor from its first Enter until it waits, so
  // this gets in with waiterReady set only because Wait gave up both entries.
  for (;;) {
    ReentrantMonitorAutoEnter enter(monitor);
    if (waiterReady) {
      notified = true;
      EXPECT_EQ(enter.Notify(), NS_OK);
      break;
    }
    EXPECT_EQ(enter.Wait(kProbe), NS_OK);
  }
  waiter.join();
  EXPECT_EQ(stageSeenByProbe, 2);
}

TEST(ReentrantMonitorTest, AutoExitLetsAnotherThreadIn) {
  ReentrantMonitor monitor("ReentrantMonitorTest");
  int turns = 0;
  ReentrantMonitorAutoEnter enter(monitor);
  std::thread other;
  {
    mozilla::ReentrantMonitorAutoExit exit(monitor);
    other = std::thread([&] {
      ReentrantMonitorAutoEnter inner(monitor);
      ++turns;
      inner.NotifyAll();
    });
  }
  while (turns == 0) EXPECT_EQ(enter.Wait(), NS_OK);
  EXPECT_EQ(turns, 1);
  {
    mozilla::ReentrantMonitorAutoExit exit(monitor);
    other.join();
  }
}

TEST(LockAllocationDeathTest, ReportsTheLockKindAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* kind : {"mozilla::Mutex", "mozilla::CondVar", "mozilla::ReentrantMonitor"}) {
    EXPECT_DEATH(mozilla::detail::LockAllocationFailed(kind), std::string("Can't allocate ") + kind)
        << kind;
  }
}

}  // namespace

// The scoped holds on a real nsReadWriteLock. Whether a lock is held is seen
// from another thread: a writer probe either gets through or is counted as
// waiting by the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "nsReadWriteLockGuards.h"

namespace {

constexpr auto kHangBound = std::chrono::seconds(10);

// A thread that takes the lock exclusively once and lets it go.
class WriterProbe {
 public:
  explicit WriterProbe(nsReadWriteLock& lock)
      : mLock(lock), mThread([this] {
          mLock.LockExclusive();
          mLock.UnlockExclusive();
          mDone = true;
        }) {}
  ~WriterProbe() { mThread.join(); }

  // True when the probe is stuck behind a holder, false once it got through.
  bool Blocked() {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (mDone) return false;
      if (mLock.WaitingWriters() > 0) return true;
      std::this_thread::yield();
    }
    ADD_FAILURE() << "writer probe neither waited nor finished";
    return false;
  }
  bool Done() const { return mDone; }

 private:
  nsReadWriteLock& mLock;
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

bool HeldNow(nsReadWriteLock& lock, const std::function<void()>& release) {
  WriterProbe probe(lock);
  bool blocked = probe.Blocked();
  release();
  return blocked;
}

// Builds either kind of guard, so each case runs for both.
std::unique_ptr<nsAutoRWLock> MakeGuard(bool shared, nsReadWriteLock* lock) {
  if (shared) return std::make_unique<nsAutoSharedLock>(lock);
  return std::make_unique<nsAutoExclusiveLock>(lock);
}

class GuardKinds : public ::testing::TestWithParam<bool> {};

TEST_P(GuardKinds, HoldsForTheScopeAndReportsItsMode) {
  nsReadWriteLock lock;
  auto guard = MakeGuard(GetParam(), &lock);
  EXPECT_EQ(GetParam(), guard->IsShared());
  EXPECT_TRUE(HeldNow(lock, [&] { guard.reset(); }));
  // Released by the destructor: a writer now passes at once.
  EXPECT_FALSE(HeldNow(lock, [] {}));
}

TEST_P(GuardKinds, NullLockHoldsNothing) {
  auto guard = MakeGuard(GetParam(), nullptr);
  guard->Unlock();
  guard->Reset(nullptr);
  guard.reset();  // nothing to release, nothing to crash on
}

TEST_P(GuardKinds, UnlockThenDestructionReleasesOnce) {
  nsReadWriteLock lock;
  auto guard = MakeGuard(GetParam(), &lock);
  guard->Unlock();
  EXPECT_FALSE(HeldNow(lock, [] {}));
  // Someone else holds it now; a second release by the destructor would
  // take that share away and let the writer through.
  nsAutoSharedLock other(&lock);
  guard.reset();
  EXPECT_TRUE(HeldNow(lock, [&] { other.Unlock(); }));
}

TEST_P(GuardKinds, ResetToTheHeldLockKeepsTheHold) {
  nsReadWriteLock lock;
  auto guard = MakeGuard(GetParam(), &lock);
  WriterProbe probe(lock);
  ASSERT_TRUE(probe.Blocked());
  // Had Reset released and retaken the lock, the waiting writer would have
  // gone in between and no longer be waiting.
  guard->Reset(&lock);
  EXPECT_EQ(1u, lock.WaitingWriters());
  EXPECT_FALSE(probe.Done());
  guard.reset();
}

TEST_P(GuardKinds, ResetMovesTheHoldAndUnlockAllowsRetaking) {
  nsReadWriteLock first;
  nsReadWriteLock second;
  auto guard = MakeGuard(GetParam(), &first);
  guard->Reset(&second);
  EXPECT_FALSE(HeldNow(first, [] {}));
  EXPECT_TRUE(HeldNow(second, [&] { guard->Unlock(); }));
  EXPECT_FALSE(HeldNow(second, [] {}));
  guard->Reset(&second);
  EXPECT_TRUE(HeldNow(second, [&] { guard->Reset(nullptr); }));
  EXPECT_FALSE(HeldNow(second, [] {}));
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, GuardKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "Exclusive"; });

TEST(ReadWriteLockGuards, SharedGuardsRunTogetherExclusiveAlone) {
  nsReadWriteLock lock;
  nsAutoSharedLock reader(&lock);
  std::atomic<bool> secondReaderIn{false};
  std::thread secondReader([&] {
    nsAutoSharedLock alsoReading(&lock);
    secondReaderIn = true;
  });
  secondReader.join();  // would hang if shared holders excluded each other
  EXPECT_TRUE(secondReaderIn);
  EXPECT_TRUE(HeldNow(lock, [&] { reader.Unlock(); }));
}

}  // namespace

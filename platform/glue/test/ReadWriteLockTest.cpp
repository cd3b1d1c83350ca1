// nsReadWriteLock with real threads: readers share, a writer is alone, and
// neither side starves the other. Waits are event-driven; the deadlines only
// turn a broken lock into a failure instead of a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsError.h"
#include "nsReadWriteLock.h"

namespace {

constexpr auto kHangBound = std::chrono::seconds(20);

bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every participant blocks until all have arrived, or until the hang bound.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : mParties(parties) {}
  bool ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (++mArrived == mParties) mAllHere.notify_all();
    return mAllHere.wait_for(lock, kHangBound, [&] { return mArrived >= mParties; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mAllHere;
  int mParties;
  int mArrived = 0;
};

// The order in which threads got the lock.
class EntryLog {
 public:
  void Add(const std::string& who) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(who);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mEntries;
};

TEST(ReadWriteLockTest, ReadersHoldTheLockTogether) {
  nsReadWriteLock lock;
  constexpr int kReaders = 4;
  // Nobody leaves the shared section before all readers are inside it, so
  // this completes only if the lock lets them in together.
  Rendezvous allInside(kReaders);
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<bool> everyoneMet{true};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      EXPECT_EQ(lock.LockShared(), NS_OK);
      int now = ++inside;
      int seen = mostInside.load();
      while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
      }
      if (!allInside.ArriveAndWait()) everyoneMet = false;
      --inside;
      EXPECT_EQ(lock.UnlockShared(), NS_OK);
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(everyoneMet);
  EXPECT_EQ(mostInside.load(), kReaders);
}

TEST(ReadWriteLockTest, WriterHoldsTheLockAlone) {
  nsReadWriteLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<bool> overlapSeen{false};
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        lock.LockShared();
        ++readersInside;
        if (writersInside.load() != 0) overlapSeen = true;
        std::this_thread::yield();
        --readersInside;
        lock.UnlockShared();
      }
    });
  }
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        EXPECT_EQ(lock.LockExclusive(), NS_OK);
        if (++writersInside != 1 || readersInside.load() != 0) overlapSeen = true;
        std::this_thread::yield();
        if (readersInside.load() != 0) overlapSeen = true;
        --writersInside;
        EXPECT_EQ(lock.UnlockExclusive(), NS_OK);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapSeen);
}

// While a reader holds the lock and a writer waits, readers that arrive
// later must queue behind the writer instead of joining the holder;
// otherwise a steady stream of readers keeps the writer out for ever.
TEST(ReadWriteLockTest, WaitingWriterGoesBeforeLaterReaders) {
  nsReadWriteLock lock;
  EntryLog log;
  ASSERT_EQ(lock.LockShared(), NS_OK);

  std::thread writer([&] {
    lock.LockExclusive();
    log.Add("writer");
    lock.UnlockExclusive();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));

  constexpr int kLateReaders = 3;
  std::vector<std::thread> lateReaders;
  for (int i = 0; i < kLateReaders; ++i) {
    lateReaders.emplace_back([&] {
      lock.LockShared();
      log.Add("reader");
      lock.UnlockShared();
    });
  }
  // Each late reader either queues (right) or gets in beside the holder
  // (wrong, and visible in the log); wait for one or the other.
  ASSERT_TRUE(
      Eventually([&] { return lock.WaitingReaders() + log.Entries().size() == kLateReaders; }));
  EXPECT_TRUE(log.Entries().empty()) << "a late reader joined while a writer waited";

  EXPECT_EQ(lock.UnlockShared(), NS_OK);
  writer.join();
  for (auto& reader : lateReaders) reader.join();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"writer", "reader", "reader", "reader"}));
}

// The other direction: readers queued behind one writer go in before a
// writer that queued after them.
TEST(ReadWriteLockTest, ReadersQueuedBehindAWriterGoBeforeTheNextWriter) {
  nsReadWriteLock lock;
  EntryLog log;
  ASSERT_EQ(lock.LockShared(), NS_OK);

  auto writerBody = [&] {
    lock.LockExclusive();
    log.Add("writer");
    lock.UnlockExclusive();
  };
  std::thread firstWriter(writerBody);
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  std::thread reader([&] {
    lock.LockShared();
    log.Add("reader");
    lock.UnlockShared();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 1; }));
  std::thread secondWriter(writerBody);
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 2; }));

  lock.UnlockShared();
  firstWriter.join();
  reader.join();
  secondWriter.join();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"writer", "reader", "writer"}));
}

}  // namespace

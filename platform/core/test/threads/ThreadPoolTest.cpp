// The shared thread pool: several producers, real concurrency, the current
// thread on a pool thread, synchronous dispatch.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ComponentModelFixture.h"
#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "prthread.h"
#include "vemto/TestMainLoop.h"

namespace {

// Cap in milliseconds for waits that a broken pool would never end; a passing run moves on as soon
// as its condition holds.
constexpr uint32_t kHangGuardMs = 10000;

// Takes over the runnable's reference in a local pointer and hands Dispatch a plain one, so the
// reference is released on return whether or not the dispatch succeeded.
nsresult Post(nsIEventTarget* target, already_AddRefed<nsIRunnable>&& event,
              uint32_t flags = NS_DISPATCH_NORMAL) {
  nsCOMPtr<nsIRunnable> owned(std::move(event));
  return target->Dispatch(owned, flags);
}

class SharedThreadPool : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    pool = do_GetService("@vemto/vemtothreadpool;1");
    ASSERT_TRUE(pool);
  }
  void TearDown() override {
    // Dropped before the base class tears down, the reverse of SetUp, so the fixture holds no
    // service reference during that step.
    pool = nullptr;
    ComponentModelTest::TearDown();
  }
  nsCOMPtr<nsIEventTarget> pool;
};

TEST_F(SharedThreadPool, RunsEveryTaskFromSeveralProducersOffMain) {
  constexpr int kProducers = 4, kTasksEach = 250;
  std::atomic<int> done{0}, onMain{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) {
        EXPECT_EQ(NS_OK, Post(pool, NS_NewRunnableFunction("task", [&] {
                                if (NS_IsMainThread()) ++onMain;
                                // Counted after the main-thread check, so once `done` reaches 4 *
                                // 250 = 1000, each `onMain` increment has been made and the zero
                                // check below is final.
                                ++done;
                              })));
      }
    });
  }
  // The producers capture locals by reference and must end before those go away. After the joins
  // nothing more is posted; only queued tasks are left to wait for.
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return done.load() == kProducers * kTasksEach; },
                                            kHangGuardMs));
  EXPECT_EQ(0, onMain.load());
  // Starts as true so that the expected false must have been written by the call.
  bool onPool = true;
  EXPECT_EQ(NS_OK, pool->IsOnCurrentThread(&onPool));
  EXPECT_FALSE(onPool);
}

TEST_F(SharedThreadPool, RunsAtLeastTwoTasksAtOnce) {
  // Two tasks that each wait for the other: they finish only if the pool
  // runs them on two threads at the same time.
  std::mutex lock;
  std::condition_variable arrived;
  // Guarded by `lock`, as is `threads`; only `metPartner` is read without it, hence atomic.
  int present = 0;
  std::atomic<int> metPartner{0};
  std::set<PRThread*> threads;
  for (int i = 0; i < 2; ++i) {
    Post(pool, NS_NewRunnableFunction("rendezvous", [&] {
           std::unique_lock<std::mutex> guard(lock);
           threads.insert(PR_GetCurrentThread());
           ++present;
           arrived.notify_all();
           // The first task to arrive sees present == 1 and waits, which releases the lock; the
           // second makes it 2, wakes the first and passes its own check without waiting. On a
           // timeout the predicate is still false and `metPartner` stays short of 2.
           if (arrived.wait_for(guard, std::chrono::milliseconds(kHangGuardMs),
                                [&] { return present == 2; }))
             ++metPartner;
         }));
  }
  // Twice the tasks' own limit, which leaves room for their waits to expire first.
  EXPECT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return metPartner.load() == 2; }, 2 * kHangGuardMs));
  // The tasks raise `metPartner` with the lock still held, so taking it here also waits until the
  // last one has left the guarded section.
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(2u, threads.size());
}

TEST_F(SharedThreadPool, PoolThreadsHaveTheirOwnCurrentThread) {
  PRThread* taskThread = nullptr;
  // Atomic because the follow-up may run after the synchronous dispatch has returned; the plain
  // variables around these are written before it returns.
  std::atomic<PRThread*> followUpThread{nullptr};
  std::atomic<bool> followUpRan{false};
  bool poolSaysOn = false, threadSaysOn = false;
  nsCOMPtr<nsIThread> current;
  ASSERT_EQ(NS_OK, Post(pool,
                        NS_NewRunnableFunction("who am i",
                                               [&] {
                                                 taskThread = PR_GetCurrentThread();
                                                 pool->IsOnCurrentThread(&poolSaysOn);
                                                 // A failed ASSERT leaves only this lambda, not the
                                                 // test, so `current` is checked again after the
                                                 // dispatch.
                                                 ASSERT_EQ(NS_OK, NS_GetCurrentThread(
                                                                      getter_AddRefs(current)));
                                                 current->IsOnCurrentThread(&threadSaysOn);
                                                 PRThread* reported = nullptr;
                                                 current->GetPRThread(&reported);
                                                 EXPECT_EQ(taskThread, reported);
                                                 // Dispatched to this very thread, it runs here
                                                 // after us.
                                                 nsCOMPtr<nsIRunnable> followUp =
                                                     NS_NewRunnableFunction("follow-up", [&] {
                                                       // Stored before the flag, so whoever sees
                                                       // `followUpRan` set also reads the right thread.
                                                       followUpThread = PR_GetCurrentThread();
                                                       followUpRan = true;
                                                     });
                                                 NS_DispatchToCurrentThread(followUp);
                                               }),
                        NS_DISPATCH_SYNC));
  EXPECT_TRUE(poolSaysOn);
  EXPECT_TRUE(threadSaysOn);
  ASSERT_TRUE(current);
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return followUpRan.load(); }, kHangGuardMs));
  EXPECT_EQ(taskThread, followUpThread.load());
}

TEST_F(SharedThreadPool, SyncDispatchReturnsTheTasksResult) {
  class Failing final : public mozilla::Runnable {
   public:
    // The result depends on the thread, so one comparison shows both that the task ran off main
    // and that Dispatch hands back the task's result, not merely the success of queuing it.
    NS_IMETHOD Run() override { return NS_IsMainThread() ? NS_OK : NS_ERROR_NOT_AVAILABLE; }
  };
  RefPtr<Failing> task = new Failing();
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, pool->Dispatch(task, NS_DISPATCH_SYNC));
}

}  // namespace

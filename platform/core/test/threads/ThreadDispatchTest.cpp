// Threads and dispatch: order, synchronous dispatch, shutdown, the current
// and main thread, and what Shutdown of the component model leaves behind.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ComponentModelFixture.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIThreadManager.h"
#include "nsITimer.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "prthread.h"
#include "vemto/TestMainLoop.h"

namespace {

constexpr uint32_t kHangGuardMs = 10000;

class ResultRunnable final : public mozilla::Runnable {
 public:
  explicit ResultRunnable(nsresult result, std::function<void()> work = nullptr)
      : Runnable("ResultRunnable"), mResult(result), mWork(std::move(work)) {}
  NS_IMETHOD Run() override {
    if (mWork) mWork();
    ran = true;
    return mResult;
  }
  bool ran = false;

 private:
  nsresult mResult;
  std::function<void()> mWork;
};

// Dispatch of a fresh runnable; the reference is released even on failure.
nsresult Post(nsIEventTarget* target, already_AddRefed<nsIRunnable>&& event, uint32_t flags) {
  nsCOMPtr<nsIRunnable> owned(std::move(event));
  return target->Dispatch(owned, flags);
}

RefPtr<ResultRunnable> Succeeding() { return new ResultRunnable(NS_OK); }

nsCOMPtr<nsIThread> NewThread() {
  nsCOMPtr<nsIThread> thread;
  EXPECT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread)));
  return thread;
}

bool IsOn(nsIEventTarget* target) {
  bool on = false;
  EXPECT_EQ(NS_OK, target->IsOnCurrentThread(&on));
  return on;
}

using ThreadDispatch = ComponentModelTest;

TEST_F(ThreadDispatch, EventsRunInDispatchOrderOnTheirOwnThread) {
  nsCOMPtr<nsIThread> thread = NewThread();
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> offThread{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(NS_OK, Post(thread,
                          NS_NewRunnableFunction("append",
                                                 [&, i] {
                                                   if (!IsOn(thread) || NS_IsMainThread())
                                                     ++offThread;
                                                   std::lock_guard<std::mutex> guard(lock);
                                                   order.push_back(i);
                                                 }),
                          NS_DISPATCH_NORMAL));
  }
  ASSERT_EQ(NS_OK, thread->Shutdown());
  ASSERT_EQ(200u, order.size());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(i, order[size_t(i)]);
  EXPECT_EQ(0, offThread.load());
  EXPECT_FALSE(IsOn(thread));
}

TEST_F(ThreadDispatch, EventsDispatchedToMainRunInOrderWhenMainProcessesEvents) {
  nsCOMPtr<nsIThread> worker = NewThread();
  std::vector<int> order;  // touched on main only
  std::atomic<int> offMain{0};
  Post(worker,
       NS_NewRunnableFunction("producer",
                              [&] {
                                for (int i = 0; i < 50; ++i) {
                                  NS_DispatchToMainThread(NS_NewRunnableFunction("to main", [&, i] {
                                    if (!NS_IsMainThread()) ++offMain;
                                    order.push_back(i);
                                  }));
                                }
                              }),
       NS_DISPATCH_NORMAL);
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return order.size() == 50; }, kHangGuardMs));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i, order[size_t(i)]);
  EXPECT_EQ(0, offMain.load());
  EXPECT_EQ(NS_OK, worker->Shutdown());

  // And NS_DispatchToCurrentThread on main, run through NS_ProcessNextEvent.
  bool ran = false;
  nsCOMPtr<nsIRunnable> own = NS_NewRunnableFunction("current", [&] { ran = true; });
  ASSERT_EQ(NS_OK, NS_DispatchToCurrentThread(own));
  nsCOMPtr<nsIThread> main;
  ASSERT_EQ(NS_OK, NS_GetMainThread(getter_AddRefs(main)));
  bool pending = false;
  EXPECT_EQ(NS_OK, main->HasPendingEvents(&pending));
  EXPECT_TRUE(pending);
  EXPECT_TRUE(NS_ProcessNextEvent(main, false));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(NS_ProcessNextEvent(main, false));  // nothing left, and no waiting
}

TEST_F(ThreadDispatch, SyncDispatchHandsBackTheRunnablesOwnResult) {
  nsCOMPtr<nsIThread> worker = NewThread();
  nsCOMPtr<nsIThread> main;
  ASSERT_EQ(NS_OK, NS_GetMainThread(getter_AddRefs(main)));
  for (nsresult expected : {NS_OK, NS_ERROR_FAILURE, NS_ERROR_NOT_AVAILABLE}) {
    SCOPED_TRACE(expected);
    // Main to worker: the caller sees the effect at once.
    RefPtr<ResultRunnable> toWorker = new ResultRunnable(expected);
    EXPECT_EQ(expected, worker->Dispatch(toWorker, NS_DISPATCH_SYNC));
    EXPECT_TRUE(toWorker->ran);

    // To the current thread: runs nested, before Dispatch returns.
    RefPtr<ResultRunnable> nested = new ResultRunnable(expected);
    EXPECT_EQ(expected, main->Dispatch(nested, NS_DISPATCH_SYNC));
    EXPECT_TRUE(nested->ran);

    // Worker to main, while main runs its loop.
    std::atomic<bool> done{false};
    nsresult seen = NS_ERROR_UNEXPECTED;
    Post(worker,
         NS_NewRunnableFunction("sync to main",
                                [&] {
                                  RefPtr<ResultRunnable> toMain = new ResultRunnable(expected);
                                  seen = NS_DispatchToMainThread(toMain, NS_DISPATCH_SYNC);
                                  done = true;
                                }),
         NS_DISPATCH_NORMAL);
    EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return done.load(); }, kHangGuardMs));
    EXPECT_EQ(expected, seen);
  }
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(ThreadDispatch, SyncDispatchBackToAWaitingCallerDoesNotDeadlock) {
  // Main waits synchronously for the worker, whose event waits synchronously
  // for main: main keeps running its own events while it waits.
  nsCOMPtr<nsIThread> worker = NewThread();
  bool ranOnMain = false;
  RefPtr<ResultRunnable> outer = new ResultRunnable(NS_OK, [&] {
    RefPtr<ResultRunnable> inner =
        new ResultRunnable(NS_ERROR_ABORT, [&] { ranOnMain = NS_IsMainThread(); });
    EXPECT_EQ(NS_ERROR_ABORT, NS_DispatchToMainThread(inner, NS_DISPATCH_SYNC));
  });
  EXPECT_EQ(NS_OK, worker->Dispatch(outer, NS_DISPATCH_SYNC));
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(ThreadDispatch, ShutdownRunsQueuedEventsThenRefusesNewOnes) {
  nsCOMPtr<nsIThread> worker = NewThread();
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    Post(worker,
         NS_NewRunnableFunction("slow",
                                [&] {
                                  // Slow, so that Shutdown finds most still queued.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  ++ran;
                                }),
         NS_DISPATCH_NORMAL);
  }
  ASSERT_EQ(NS_OK, worker->Shutdown());
  EXPECT_EQ(20, ran.load());

  RefPtr<ResultRunnable> late = new ResultRunnable(NS_OK);
  EXPECT_EQ(NS_ERROR_UNEXPECTED, worker->Dispatch(late, NS_DISPATCH_NORMAL));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, worker->Dispatch(late, NS_DISPATCH_SYNC));
  EXPECT_FALSE(late->ran);
  EXPECT_EQ(NS_OK, worker->Shutdown());  // a second Shutdown is harmless
}

TEST_F(ThreadDispatch, ShutdownAskedAgainWhileMainWaitsForTheJoinReturns) {
  // The stopping worker posts to main an event that shuts the same worker
  // down (as a pool retiring its threads would); main runs it while it waits
  // in the first Shutdown, which must not wait for itself.
  nsCOMPtr<nsIThread> worker = NewThread();
  nsresult nested = NS_ERROR_FAILURE;
  Post(worker,
       NS_NewRunnableFunction("ask main to retire me",
                              [&] {
                                nsCOMPtr<nsIThread> self = worker;
                                NS_DispatchToMainThread(
                                    NS_NewRunnableFunction(
                                        "retire", [&, self] { nested = self->Shutdown(); }),
                                    NS_DISPATCH_SYNC);
                              }),
       NS_DISPATCH_NORMAL);
  EXPECT_EQ(NS_OK, worker->Shutdown());
  EXPECT_EQ(NS_OK, nested);
}

TEST_F(ThreadDispatch, SecondShutdownsInsideTwoJoinsDoNotWaitForEachOther) {
  // Two joiners (as two pool workers retiring threads): each runs its own
  // events while it waits for its worker, and among them comes a second
  // Shutdown of the worker the other one joins. Waiting there for the other
  // join would have both wait for ever.
  std::mutex lock;
  std::condition_variable opened;
  bool gateOpen = false;
  auto waitForGate = [&] {
    std::unique_lock<std::mutex> guard(lock);
    opened.wait(guard, [&] { return gateOpen; });
  };
  nsCOMPtr<nsIThread> workers[] = {NewThread(), NewThread()};
  nsCOMPtr<nsIThread> joiners[] = {NewThread(), NewThread()};
  for (auto& worker : workers) Post(worker, NS_NewRunnableFunction("held", waitForGate), 0);
  for (int i = 0; i < 2; ++i) {
    nsCOMPtr<nsIThread> worker = workers[i];
    Post(joiners[i], NS_NewRunnableFunction("first", [worker] { worker->Shutdown(); }), 0);
  }
  auto isStopping = [](nsIThread* thread) { return NS_FAILED(thread->Dispatch(Succeeding(), 0)); };
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return isStopping(workers[0]) && isStopping(workers[1]); }, kHangGuardMs));

  std::atomic<int> secondsReturned{0};
  nsresult seconds[2] = {NS_ERROR_FAILURE, NS_ERROR_FAILURE};
  for (int i = 0; i < 2; ++i) {
    nsCOMPtr<nsIThread> other = workers[1 - i];
    Post(joiners[i],
         NS_NewRunnableFunction("second",
                                [&, i, other] {
                                  seconds[i] = other->Shutdown();
                                  ++secondsReturned;
                                }),
         0);
  }
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return secondsReturned == 2; }, kHangGuardMs));
  {
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = true;
  }
  opened.notify_all();
  for (auto& joiner : joiners) EXPECT_EQ(NS_OK, joiner->Shutdown());
  EXPECT_EQ(NS_OK, seconds[0]);
  EXPECT_EQ(NS_OK, seconds[1]);
  for (auto& worker : workers) EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(ThreadDispatch, DispatchRefusesOnceShutdownBeganEvenFromTheThreadsOwnEvents) {
  // The event keeps queueing more work for its own thread until that is
  // refused, which only main's Shutdown can cause; what was accepted still runs.
  nsCOMPtr<nsIThread> worker = NewThread();
  std::atomic<int> accepted{0}, ranAfter{0};
  nsresult refusal = NS_OK;
  Post(worker,
       NS_NewRunnableFunction(
           "until refused",
           [&] {
             for (;;) {
               nsresult rv = Post(worker, NS_NewRunnableFunction("follow-up", [&] { ++ranAfter; }),
                                  NS_DISPATCH_NORMAL);
               if (NS_FAILED(rv)) {
                 refusal = rv;
                 return;
               }
               ++accepted;
               // Paced: unpaced, it would fill the queue until Shutdown began.
               std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
           }),
       NS_DISPATCH_NORMAL);
  EXPECT_EQ(NS_OK, worker->Shutdown());
  EXPECT_EQ(NS_ERROR_UNEXPECTED, refusal);
  EXPECT_EQ(accepted.load(), ranAfter.load());
}

TEST_F(ThreadDispatch, ShutdownIsRefusedOnTheThreadItselfAndOnMain) {
  nsCOMPtr<nsIThread> worker = NewThread();
  nsresult fromItself = NS_OK;
  Post(worker, NS_NewRunnableFunction("self", [&] { fromItself = worker->Shutdown(); }),
       NS_DISPATCH_SYNC);
  EXPECT_EQ(NS_ERROR_UNEXPECTED, fromItself);
  EXPECT_EQ(NS_OK, worker->Shutdown());

  nsCOMPtr<nsIThread> main;
  ASSERT_EQ(NS_OK, NS_GetMainThread(getter_AddRefs(main)));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, main->Shutdown());
}

TEST_F(ThreadDispatch, CurrentThreadIsKnownOnMainOnNewThreadsAndOnForeignThreads) {
  nsCOMPtr<nsIThreadManager> manager = do_GetService("@mozilla.org/thread-manager;1");
  ASSERT_TRUE(manager);

  nsCOMPtr<nsIThread> main, current, fromManager;
  ASSERT_EQ(NS_OK, NS_GetMainThread(getter_AddRefs(main)));
  ASSERT_EQ(NS_OK, NS_GetCurrentThread(getter_AddRefs(current)));
  ASSERT_EQ(NS_OK, manager->GetMainThread(getter_AddRefs(fromManager)));
  EXPECT_EQ(main.get(), current.get());
  EXPECT_EQ(main.get(), fromManager.get());
  EXPECT_TRUE(NS_IsMainThread());
  bool isMain = false;
  EXPECT_EQ(NS_OK, manager->GetIsMainThread(&isMain));
  EXPECT_TRUE(isMain);
  PRThread* mainPR = nullptr;
  EXPECT_EQ(NS_OK, main->GetPRThread(&mainPR));
  EXPECT_EQ(PR_GetCurrentThread(), mainPR);

  // A thread made by the manager knows itself, and its PRThread is its own.
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, manager->NewThread(0, getter_AddRefs(worker)));
  nsIThread* seen = nullptr;
  PRThread* prInside = nullptr;
  bool mainInside = true, managerSaysMain = true;
  Post(worker,
       NS_NewRunnableFunction("who am i",
                              [&] {
                                nsCOMPtr<nsIThread> me;
                                NS_GetCurrentThread(getter_AddRefs(me));
                                seen = me.get();
                                prInside = PR_GetCurrentThread();
                                mainInside = NS_IsMainThread();
                                manager->GetIsMainThread(&managerSaysMain);
                              }),
       NS_DISPATCH_SYNC);
  EXPECT_EQ(worker.get(), seen);
  PRThread* workerPR = nullptr;
  EXPECT_EQ(NS_OK, worker->GetPRThread(&workerPR));
  EXPECT_EQ(prInside, workerPR);
  EXPECT_NE(mainPR, workerPR);
  EXPECT_FALSE(mainInside);
  EXPECT_FALSE(managerSaysMain);
  EXPECT_EQ(NS_OK, worker->Shutdown());

  // A foreign thread gets a wrapper on first request: the same one each time,
  // and events dispatched to it run when it processes them.
  std::thread foreign([&] {
    nsCOMPtr<nsIThread> first, second;
    ASSERT_EQ(NS_OK, NS_GetCurrentThread(getter_AddRefs(first)));
    ASSERT_EQ(NS_OK, NS_GetCurrentThread(getter_AddRefs(second)));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(main.get(), first.get());
    EXPECT_TRUE(IsOn(first));
    EXPECT_FALSE(NS_IsMainThread());
    bool ran = false;
    ASSERT_EQ(NS_OK,
              Post(first, NS_NewRunnableFunction("here", [&] { ran = true; }), NS_DISPATCH_NORMAL));
    EXPECT_EQ(NS_OK, NS_ProcessPendingEvents(first));
    EXPECT_TRUE(ran);
  });
  foreign.join();
}

TEST_F(ThreadDispatch, ProcessNextEventRunsOnlyOnTheThreadItself) {
  nsCOMPtr<nsIThread> worker = NewThread();
  bool ran = true;
  EXPECT_EQ(NS_ERROR_UNEXPECTED, worker->ProcessNextEvent(false, &ran));
  EXPECT_FALSE(ran);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, worker->Dispatch(nullptr, NS_DISPATCH_NORMAL));
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(ThreadDispatch, InitialEventRunsFirst) {
  std::vector<int> order;
  nsCOMPtr<nsIThread> worker;
  nsCOMPtr<nsIRunnable> first = NS_NewRunnableFunction("first", [&] { order.push_back(1); });
  ASSERT_EQ(NS_OK, NS_NewNamedThread("vemto-test", getter_AddRefs(worker), first));
  Post(worker, NS_NewRunnableFunction("second", [&] { order.push_back(2); }), NS_DISPATCH_NORMAL);
  ASSERT_EQ(NS_OK, worker->Shutdown());
  EXPECT_EQ((std::vector<int>{1, 2}), order);
}

// Each value counts its own destruction, so a run of the test sees only
// what happened to its own thread's data.
void CountPrivateDestroyed(void* value) { ++*static_cast<std::atomic<int>*>(value); }

TEST_F(ThreadDispatch, ThreadPrivateDataIsDestroyedWhenTheThreadExits) {
  // NSPR never frees an index and has few of them: one for every run.
  static const unsigned index = [] {
    unsigned made = 0;
    EXPECT_EQ(PR_SUCCESS, PR_NewThreadPrivateIndex(&made, CountPrivateDestroyed));
    return made;
  }();
  nsCOMPtr<nsIThread> worker = NewThread();
  std::atomic<int> destroyed{0};
  Post(worker,
       NS_NewRunnableFunction("set private", [&] { PR_SetThreadPrivate(index, &destroyed); }),
       NS_DISPATCH_SYNC);
  EXPECT_EQ(0, destroyed.load());
  ASSERT_EQ(NS_OK, worker->Shutdown());
  EXPECT_EQ(1, destroyed.load());
}

TEST_F(ThreadDispatch, CoreShutdownJoinsEveryThreadAndCanStartAgain) {
  const int before = CountProcessThreads();
  // Left running on purpose: core shutdown must still join it, and run what
  // it had queued.
  nsCOMPtr<nsIThread> forgotten = NewThread();
  std::atomic<int> ran{0};
  Post(forgotten, NS_NewRunnableFunction("queued", [&] { ++ran; }), NS_DISPATCH_NORMAL);
  nsCOMPtr<nsIEventTarget> pool = do_GetService("@vemto/vemtothreadpool;1");
  ASSERT_TRUE(pool);
  Post(pool, NS_NewRunnableFunction("pooled", [&] { ++ran; }), NS_DISPATCH_NORMAL);
  nsCOMPtr<nsITimer> timer = do_CreateInstance("@mozilla.org/timer;1");
  ASSERT_TRUE(timer);
  ASSERT_EQ(NS_OK, timer->InitWithFuncCallback([](nsITimer*, void*) {}, nullptr, 60000,
                                               nsITimer::TYPE_REPEATING_SLACK));
  EXPECT_GT(CountProcessThreads(), before);

  pool = nullptr;
  vemto::core::Shutdown();
  EXPECT_EQ(before, CountProcessThreads());
  EXPECT_EQ(2, ran.load());
  EXPECT_EQ(NS_ERROR_UNEXPECTED, forgotten->Dispatch(Succeeding(), NS_DISPATCH_NORMAL));
  EXPECT_FALSE(NS_IsMainThread());
  EXPECT_EQ(NS_ERROR_UNEXPECTED, NS_DispatchToMainThread(Succeeding()));

  ASSERT_EQ(NS_OK, vemto::core::Startup());
  EXPECT_TRUE(NS_IsMainThread());
  bool ranAgain = false;
  NS_DispatchToMainThread(NS_NewRunnableFunction("again", [&] { ranAgain = true; }));
  EXPECT_EQ(NS_OK, NS_ProcessPendingEvents(nullptr));
  EXPECT_TRUE(ranAgain);
}

TEST_F(ThreadDispatch, CoreShutdownRunsEventsStillQueuedForMain) {
  bool ran = false;
  NS_DispatchToMainThread(NS_NewRunnableFunction("last", [&] { ran = true; }));
  vemto::core::Shutdown();
  EXPECT_TRUE(ran);
  ASSERT_EQ(NS_OK, vemto::core::Startup());
}

}  // namespace

#include "threads/ThreadImpl.h"

#include <utility>
#include <vector>

#include "nsThreadUtils.h"
#include "prthread.h"
#include "vemto/FailureCodes.h"

namespace vemto::core {

namespace {

// The calling thread's object. Adopted threads (the main thread, foreign
// threads) keep theirs here until the thread exits; when a foreign thread
// exits, its queued events are dropped so that nothing waits for them.
struct CurrentThreadSlot {
  RefPtr<ThreadImpl> thread;
  ~CurrentThreadSlot() {
    if (thread && thread->GetKind() == ThreadImpl::Kind::Adopted && !thread->IsClosed())
      thread->DiscardAndClose();
  }
};
thread_local CurrentThreadSlot tCurrent;

// Threads started here and not yet joined; core shutdown joins what is left.
std::mutex gOwnedLock;
std::vector<RefPtr<ThreadImpl>> gOwned;

void AddOwned(ThreadImpl* thread) {
  std::lock_guard<std::mutex> guard(gOwnedLock);
  gOwned.emplace_back(thread);
}

void RemoveOwned(ThreadImpl* thread) {
  RefPtr<ThreadImpl> dropped;  // released outside the lock
  std::lock_guard<std::mutex> guard(gOwnedLock);
  for (auto it = gOwned.begin(); it != gOwned.end(); ++it) {
    if (it->get() == thread) {
      dropped = std::move(*it);
      gOwned.erase(it);
      break;
    }
  }
}

// Completion of a synchronous dispatch, shared by the waiter and the event.
struct SyncState {
  std::mutex mutex;
  std::condition_variable signal;
  std::atomic<bool> done{false};
  nsresult result = NS_ERROR_ABORT;
  RefPtr<ThreadImpl> waiter;  // the waiting thread's object, if it has one

  void Complete(nsresult rv) {
    result = rv;
    if (waiter) {
      done.store(true, std::memory_order_release);
      waiter->Wake();
    } else {
      {
        std::lock_guard<std::mutex> guard(mutex);
        done.store(true, std::memory_order_release);
      }
      signal.notify_all();
    }
  }
};

class SyncRunnable final : public mozilla::Runnable {
 public:
  SyncRunnable(nsIRunnable* inner, std::shared_ptr<SyncState> state)
      : Runnable("SyncRunnable"), mInner(inner), mState(std::move(state)) {}

  NS_IMETHOD Run() override {
    nsresult rv = mInner->Run();
    mRan = true;
    mState->Complete(rv);
    return rv;
  }

 private:
  // An event that is dropped unrun (its thread went away) must still
  // release the waiter.
  ~SyncRunnable() override {
    if (!mRan) mState->Complete(NS_ERROR_ABORT);
  }

  nsCOMPtr<nsIRunnable> mInner;
  std::shared_ptr<SyncState> mState;
  bool mRan = false;
};

}  // namespace

nsresult DispatchSyncAndWait(nsIRunnable* event, const std::function<nsresult(nsIRunnable*)>& put) {
  auto state = std::make_shared<SyncState>();
  state->waiter = ThreadImpl::Current();
  nsresult rv;
  {
    RefPtr<SyncRunnable> wrapper = new SyncRunnable(event, state);
    rv = put(wrapper);
  }
  if (NS_FAILED(rv)) return rv;
  if (state->waiter) {
    state->waiter->SpinUntil([&state] { return state->done.load(std::memory_order_acquire); });
  } else {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->signal.wait(lock, [&state] { return state->done.load(std::memory_order_acquire); });
  }
  return state->result;
}

void ShutdownLeftoverThreads() {
  for (;;) {
    RefPtr<ThreadImpl> thread;
    {
      std::lock_guard<std::mutex> guard(gOwnedLock);
      if (gOwned.empty()) return;
      // Off the list before the call, so that none is picked twice: one
      // whose join another thread runs returns from Shutdown at once, and
      // is done when that thread's event is.
      thread = std::move(gOwned.back());
      gOwned.pop_back();
    }
    thread->Shutdown();
  }
}

NS_IMPL_ISUPPORTS(ThreadImpl, nsIThread, nsIEventTarget)

ThreadImpl::ThreadImpl(Kind kind, std::shared_ptr<EventDomain> domain, bool usesShared)
    : mKind(kind), mDomain(std::move(domain)), mUsesShared(usesShared) {}

ThreadImpl::~ThreadImpl() = default;

ThreadImpl* ThreadImpl::Current() {
  ThreadImpl* thread = tCurrent.thread.get();
  return thread && !thread->IsClosed() ? thread : nullptr;
}

already_AddRefed<ThreadImpl> ThreadImpl::AdoptCurrent() {
  RefPtr<ThreadImpl> thread = new ThreadImpl(Kind::Adopted, std::make_shared<EventDomain>(), false);
  thread->mPRThread.store(PR_GetCurrentThread());
  tCurrent.thread = thread;
  return thread.forget();
}

nsresult ThreadImpl::Create(const char* name, nsIRunnable* initialEvent, uint32_t stackSize,
                            std::shared_ptr<EventDomain> domain, ThreadImpl** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = nullptr;
  bool usesShared = domain != nullptr;
  if (!domain) domain = std::make_shared<EventDomain>();
  RefPtr<ThreadImpl> thread = new ThreadImpl(Kind::Owned, std::move(domain), usesShared);
  thread->mName = name ? name : "";
  if (initialEvent) thread->mEvents.emplace_back(initialEvent);

  // The new thread owns one reference until its loop ends.
  thread->AddRef();
  PRThread* pr = PR_CreateThread(PR_USER_THREAD, ThreadMain, thread.get(), PR_PRIORITY_NORMAL,
                                 PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, stackSize);
  if (!pr) {
    thread->Release();
    thread->mClosed.store(true);
    // Mostly the process's or the user's limit of threads: one may start
    // later, which a caller answering a client says (503, not a failure).
    return NS_ERROR_RESOURCES_SPENT;
  }
  thread->mPRThread.store(pr);
  AddOwned(thread);
  thread.forget(result);
  return NS_OK;
}

void ThreadImpl::ThreadMain(void* arg) {
  RefPtr<ThreadImpl> self = already_AddRefed<ThreadImpl>(static_cast<ThreadImpl*>(arg));
  self->mPRThread.store(PR_GetCurrentThread());
  if (!self->mName.empty()) PR_SetCurrentThreadName(self->mName.c_str());
  tCurrent.thread = self;

  while (nsCOMPtr<nsIRunnable> event = self->TakeEvent(true, nullptr, std::nullopt)) {
    event->Run();
  }

  RefPtr<ThreadImpl> joiner;
  {
    std::lock_guard<std::mutex> guard(self->mDomain->mutex);
    self->mFinished.store(true, std::memory_order_release);
    joiner = self->mJoiner;
  }
  tCurrent.thread = nullptr;
  if (joiner) joiner->Wake();
}

bool ThreadImpl::HasEventsLocked() const {
  return !mEvents.empty() || (mUsesShared && !mDomain->shared.empty());
}

nsCOMPtr<nsIRunnable> ThreadImpl::TakeEvent(bool mayWait, const std::function<bool()>* done,
                                            std::optional<Clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mDomain->mutex);
  for (;;) {
    // The thread's own events first, then the pool's.
    std::deque<nsCOMPtr<nsIRunnable>>* queue = nullptr;
    if (!mEvents.empty())
      queue = &mEvents;
    else if (mUsesShared && !mDomain->shared.empty())
      queue = &mDomain->shared;
    if (queue) {
      nsCOMPtr<nsIRunnable> event = std::move(queue->front());
      queue->pop_front();
      return event;
    }
    if (!mayWait) return nullptr;
    if (done) {
      // A waiter for something else keeps waiting even while the thread
      // stops: whatever it waits for wakes it.
      if ((*done)()) return nullptr;
    } else if (mStopping) {
      return nullptr;  // no event can come any more
    }
    if (deadline) {
      if (Clock::now() >= *deadline) return nullptr;
      mDomain->wakeup.wait_until(lock, *deadline);
    } else {
      mDomain->wakeup.wait(lock);
    }
  }
}

nsresult ThreadImpl::PutEvent(nsIRunnable* event) {
  if (!event) return NS_ERROR_INVALID_ARG;
  {
    std::lock_guard<std::mutex> guard(mDomain->mutex);
    if (mStopping || IsClosed()) return NS_ERROR_UNEXPECTED;
    mEvents.emplace_back(event);
  }
  // Pool workers share one signal; the one this event is for must wake.
  mDomain->wakeup.notify_all();
  return NS_OK;
}

void ThreadImpl::Wake() {
  { std::lock_guard<std::mutex> guard(mDomain->mutex); }
  mDomain->wakeup.notify_all();
}

bool ThreadImpl::SpinUntil(const std::function<bool()>& done,
                           std::optional<Clock::time_point> deadline) {
  for (;;) {
    nsCOMPtr<nsIRunnable> event = TakeEvent(true, &done, deadline);
    if (!event) {
      if (done()) return true;
      if (deadline && Clock::now() >= *deadline) return false;
      continue;
    }
    event->Run();
  }
}

bool ThreadImpl::ProcessOneEventUntil(Clock::time_point deadline) {
  nsCOMPtr<nsIRunnable> event = TakeEvent(true, nullptr, deadline);
  if (!event) return false;
  event->Run();
  return true;
}

void ThreadImpl::DrainAndClose() {
  {
    std::lock_guard<std::mutex> guard(mDomain->mutex);
    mStopping = true;
  }
  while (nsCOMPtr<nsIRunnable> event = TakeEvent(false, nullptr, std::nullopt)) event->Run();
  mClosed.store(true, std::memory_order_release);
  if (tCurrent.thread.get() == this) tCurrent.thread = nullptr;
}

void ThreadImpl::DiscardAndClose() {
  std::deque<nsCOMPtr<nsIRunnable>> dropped;  // released outside the lock
  {
    std::lock_guard<std::mutex> guard(mDomain->mutex);
    mStopping = true;
    dropped.swap(mEvents);
  }
  mClosed.store(true, std::memory_order_release);
}

// nsIEventTarget

NS_IMETHODIMP ThreadImpl::Dispatch(nsIRunnable* event, uint32_t flags) {
  if (!event) return NS_ERROR_INVALID_ARG;
  if (flags & DISPATCH_SYNC) {
    if (Current() == this) return event->Run();
    return DispatchSyncAndWait(event, [this](nsIRunnable* wrapped) { return PutEvent(wrapped); });
  }
  return PutEvent(event);
}

NS_IMETHODIMP ThreadImpl::IsOnCurrentThread(bool* result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = Current() == this;
  return NS_OK;
}

// nsIThread

NS_IMETHODIMP ThreadImpl::GetPRThread(PRThread** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = mPRThread.load();
  return NS_OK;
}

NS_IMETHODIMP ThreadImpl::Shutdown() {
  // The main thread and foreign threads are not ours to end.
  if (mKind != Kind::Owned) return NS_ERROR_UNEXPECTED;
  ThreadImpl* caller = Current();
  if (caller == this) return NS_ERROR_UNEXPECTED;  // a thread cannot join itself
  {
    std::unique_lock<std::mutex> lock(mDomain->mutex);
    // The first caller joins; every later call returns at once. Waiting
    // here could close a cycle: the joining thread runs other events while
    // it waits (a pool worker runs the pool's), so a second Shutdown may run
    // inside the join of another thread, or inside this thread's own join,
    // and two pool workers could each wait for the join the other one runs.
    if (mShutdownClaimed) return NS_OK;
    mShutdownClaimed = true;
    mStopping = true;
    mJoiner = caller;
  }
  mDomain->wakeup.notify_all();

  // While waiting, keep running the caller's own events: the stopping thread
  // may still dispatch to it synchronously.
  if (caller) caller->SpinUntil([this] { return mFinished.load(std::memory_order_acquire); });
  PR_JoinThread(mPRThread.load());
  RemoveOwned(this);

  RefPtr<ThreadImpl> joiner;
  {
    std::lock_guard<std::mutex> guard(mDomain->mutex);
    joiner = std::move(mJoiner);
    mClosed.store(true, std::memory_order_release);
  }
  return NS_OK;
}

NS_IMETHODIMP ThreadImpl::HasPendingEvents(bool* result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mDomain->mutex);
  *result = HasEventsLocked();
  return NS_OK;
}

NS_IMETHODIMP ThreadImpl::ProcessNextEvent(bool mayWait, bool* result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = false;
  if (Current() != this) return NS_ERROR_UNEXPECTED;  // events run on their own thread
  nsCOMPtr<nsIRunnable> event = TakeEvent(mayWait, nullptr, std::nullopt);
  if (!event) return NS_OK;
  event->Run();
  *result = true;
  return NS_OK;
}

}  // namespace vemto::core

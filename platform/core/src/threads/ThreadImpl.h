// The nsIThread behind every thread the platform knows: worker threads made
// with NS_NewThread, pool workers, the main thread and wrappers of foreign
// threads. Internal to vemtocore (the thread pool uses it too).
#ifndef VEMTO_THREADIMPL_H
#define VEMTO_THREADIMPL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIThread.h"

namespace vemto::core {

// The lock and wake-up signal that guard one or more event queues. A plain
// thread has its own; the workers of a pool share one with the pool's queue,
// so that an idle worker wakes for either its own events or the pool's.
struct EventDomain {
  std::mutex mutex;
  std::condition_variable wakeup;
  std::deque<nsCOMPtr<nsIRunnable>> shared;  // the pool's queue (unused otherwise)
  bool sharedClosed = false;                 // the pool stopped taking events
};

class ThreadImpl final : public nsIThread {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIEVENTTARGET
  NS_DECL_NSITHREAD

  enum class Kind {
    Owned,    // started here with PR_CreateThread; Shutdown joins it
    Adopted,  // an existing thread (the main thread, a foreign thread)
  };

  // Starts a thread. `domain` is shared with a pool, or null for a private one.
  static nsresult Create(const char* name, nsIRunnable* initialEvent, uint32_t stackSize,
                         std::shared_ptr<EventDomain> domain, ThreadImpl** result);
  // Wraps the calling thread and makes it the current thread's object.
  static already_AddRefed<ThreadImpl> AdoptCurrent();

  // The calling thread's object, or null if it has none (or it was closed).
  static ThreadImpl* Current();

  using Clock = std::chrono::steady_clock;

  // Runs this thread's events until `done` holds; `done` is checked under the
  // queue lock, so it must be cheap and take no locks; whoever makes it true
  // calls Wake() afterwards. Returns false if the deadline passed first.
  bool SpinUntil(const std::function<bool()>& done,
                 std::optional<Clock::time_point> deadline = std::nullopt);
  // Runs at most one event, waiting until the deadline at most.
  bool ProcessOneEventUntil(Clock::time_point deadline);
  void Wake();

  // Stops taking events, runs those already queued (on the calling thread,
  // which must be the thread itself) and detaches the thread's object. For
  // adopted threads: the main thread at core shutdown.
  void DrainAndClose();
  // Drops queued events without running them (a foreign thread that exits).
  void DiscardAndClose();

  bool IsClosed() const { return mClosed.load(std::memory_order_acquire); }
  Kind GetKind() const { return mKind; }
  const std::shared_ptr<EventDomain>& Domain() const { return mDomain; }
  bool SharesDomain() const { return mUsesShared; }

 private:
  ThreadImpl(Kind kind, std::shared_ptr<EventDomain> domain, bool usesShared);
  ~ThreadImpl();

  static void ThreadMain(void* arg);
  nsresult PutEvent(nsIRunnable* event);
  // Takes the next event; null when none (and not waiting, or the deadline
  // passed, or `done` holds, or an owned thread is asked to stop and idle).
  nsCOMPtr<nsIRunnable> TakeEvent(bool mayWait, const std::function<bool()>* done,
                                  std::optional<Clock::time_point> deadline);
  bool HasEventsLocked() const;

  const Kind mKind;
  const std::shared_ptr<EventDomain> mDomain;
  const bool mUsesShared;
  std::string mName;

  // Guarded by mDomain->mutex.
  std::deque<nsCOMPtr<nsIRunnable>> mEvents;
  bool mStopping = false;         // no new events; an owned thread exits when idle
  RefPtr<ThreadImpl> mJoiner;     // the thread waiting in Shutdown, if it has an object
  bool mShutdownClaimed = false;  // one caller joins; later ones wait for it
  bool mJoined = false;
  std::condition_variable mJoinedSignal;

  std::atomic<bool> mFinished{false};  // an owned thread left its loop
  std::atomic<bool> mClosed{false};
  std::atomic<PRThread*> mPRThread{nullptr};
};

// The main thread's object while the component model runs (null otherwise).
already_AddRefed<ThreadImpl> GetMainThreadImpl();

// Hands `event` to `put` wrapped so that its completion is signalled, then
// waits for it, running the calling thread's own events meanwhile (so that
// the target may dispatch back synchronously without a deadlock). Returns
// the event's own result, or put's failure, or NS_ERROR_ABORT when the
// target dropped the event without running it.
nsresult DispatchSyncAndWait(nsIRunnable* event, const std::function<nsresult(nsIRunnable*)>& put);

// Joins every thread started here that nobody shut down (core shutdown).
void ShutdownLeftoverThreads();

}  // namespace vemto::core

#endif

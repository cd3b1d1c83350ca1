/*
 * Implements a timer whose calls change state under the one lock from timers::Lock() and whose
 * callback runs on a target thread. The Init methods pack their argument into a Callback and hand
 * it to Arm, which picks the target, starts a new generation and schedules the timer. When it is
 * due, a FireEvent carrying that generation runs Fire on the target, which does nothing if the
 * number has moved on. A repeating timer is scheduled again only after its callback returns.
 * References given up under the lock are parked in locals that outlive it.
 */
#include "threads/TimerImpl.h"

#include <utility>

#include "nsITimer.h"
#include "nsThreadUtils.h"
#include "threads/TimerThread.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/FailureCodes.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {

namespace {

constexpr nsCID kTimerCID = NS_TIMER_CID;

// Posted to the target when a timer is due; carries the arming it belongs
// to, so that a cancel or re-arm between posting and running wins.
class FireEvent final : public mozilla::Runnable {
 public:
  FireEvent(TimerImpl* timer, uint64_t generation)
      : Runnable("TimerFire"), mTimer(timer), mGeneration(generation) {}
  NS_IMETHOD Run() override {
    mTimer->Fire(mGeneration);
    return NS_OK;
  }

 private:
  // Keeps the timer alive while the event sits in the target's queue.
  RefPtr<TimerImpl> mTimer;
  uint64_t mGeneration;
};

}  // namespace

VEMTO_BUILTIN_CLASS(kTimerCID, NS_TIMER_CONTRACTID, vemto::MakeEachTime<TimerImpl>);

NS_IMPL_ISUPPORTS(TimerImpl, nsITimer)

nsresult TimerImpl::Arm(Callback&& callback, uint32_t delay, uint32_t type) {
  // Rejected before any state changes, so an earlier arming carries on.
  if (type > TYPE_REPEATING_PRECISE_CAN_SKIP || !callback.IsSet()) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIEventTarget> target;
  {
    std::lock_guard<std::mutex> guard(timers::Lock());
    target = mExplicitTarget;
  }
  // Looked up outside the lock; a thread without an object of its own gets one here.
  if (!target) {
    nsCOMPtr<nsIThread> current;
    NS_GetCurrentThread(getter_AddRefs(current));
    target = current;
  }
  if (!target) return NS_ERROR_NOT_INITIALIZED;

  // Declared before the guarded block, so the previous callback and target are released after
  // unlocking.
  Dropped dropped;
  nsCOMPtr<nsIEventTarget> oldTarget;
  {
    std::lock_guard<std::mutex> guard(timers::Lock());
    // Checked before the fields are touched: on failure the previous arming stays intact.
    if (!timers::EnsureRunningLocked()) return NS_ERROR_RESOURCES_SPENT;
    dropped.callback = std::move(mCallback);
    mCallback = std::move(callback);
    oldTarget = std::move(mArmTarget);
    mArmTarget = target;
    mDelay = delay;
    mType = type;
    ++mGeneration;  // an earlier arming's pending fire event is now stale
    mArmed = true;
    mDue = timers::NowLocked() + delay;
    timers::ScheduleLocked(this);
    timers::KeepArmedLocked(this);
  }
  return NS_OK;
}

// A null observer leaves the Callback unset, which Arm refuses; the other two Init methods rely on
// the same check.
NS_IMETHODIMP TimerImpl::Init(nsIObserver* observer, uint32_t delay, uint32_t type) {
  Callback callback;
  callback.observer = observer;
  return Arm(std::move(callback), delay, type);
}

NS_IMETHODIMP TimerImpl::InitWithCallback(nsITimerCallback* callbackObject, uint32_t delay,
                                          uint32_t type) {
  Callback callback;
  callback.callback = callbackObject;
  return Arm(std::move(callback), delay, type);
}

NS_IMETHODIMP TimerImpl::InitWithFuncCallback(nsTimerCallbackFunc func, void* closure,
                                              uint32_t delay, uint32_t type) {
  Callback callback;
  callback.func = func;
  callback.closure = closure;
  return Arm(std::move(callback), delay, type);
}

void TimerImpl::DisarmLocked(Dropped* dropped) {
  ++mGeneration;
  mArmed = false;
  if (mScheduled) timers::UnscheduleLocked(this);
  dropped->callback = std::move(mCallback);
  dropped->self = timers::ReleaseArmedLocked(this);
}

NS_IMETHODIMP TimerImpl::Cancel() {
  // Locals are destroyed in reverse order, so the guard unlocks before this releases the callback.
  Dropped dropped;
  std::lock_guard<std::mutex> guard(timers::Lock());
  if (mArmed) DisarmLocked(&dropped);
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::GetDelay(uint32_t* delay) {
  if (!delay) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(timers::Lock());
  *delay = mDelay;
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::SetDelay(uint32_t delay) {
  std::lock_guard<std::mutex> guard(timers::Lock());
  mDelay = delay;
  if (mArmed) {
    // Counted from now; a fire event already posted for the old period is stale.
    ++mGeneration;
    mDue = timers::NowLocked() + delay;
    timers::ScheduleLocked(this);
  }
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::GetType(uint32_t* type) {
  if (!type) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(timers::Lock());
  *type = mType;
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::SetType(uint32_t type) {
  if (type > TYPE_REPEATING_PRECISE_CAN_SKIP) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(timers::Lock());
  // A period already running keeps its due time; Fire reads the type when it runs.
  mType = type;
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::GetCallback(nsITimerCallback** callback) {
  if (!callback) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsITimerCallback> held;
  {
    std::lock_guard<std::mutex> guard(timers::Lock());
    // Null when the timer was armed with an observer or a function, and also once disarmed, even
    // inside a one-shot's own callback.
    held = mCallback.callback;
  }
  held.forget(callback);
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::GetTarget(nsIEventTarget** target) {
  if (!target) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIEventTarget> held;
  {
    std::lock_guard<std::mutex> guard(timers::Lock());
    held = mExplicitTarget ? mExplicitTarget : mArmTarget;
  }
  held.forget(target);
  return NS_OK;
}

NS_IMETHODIMP TimerImpl::SetTarget(nsIEventTarget* target) {
  nsCOMPtr<nsIEventTarget> oldExplicit, oldArm;  // released after unlocking
  std::lock_guard<std::mutex> guard(timers::Lock());
  oldExplicit = std::move(mExplicitTarget);
  mExplicitTarget = target;
  // A null target clears only the explicit choice: the current arming keeps its target, and the
  // next one falls back to the arming thread.
  if (target && mArmed) {
    oldArm = std::move(mArmTarget);
    mArmTarget = target;
  }
  return NS_OK;
}

already_AddRefed<nsIRunnable> TimerImpl::NewFireEventLocked(nsCOMPtr<nsIEventTarget>* target) {
  *target = mArmTarget;
  RefPtr<nsIRunnable> event = new FireEvent(this, mGeneration);
  return event.forget();
}

void TimerImpl::FireEventRefused(uint64_t generation) {
  Dropped dropped;
  std::lock_guard<std::mutex> guard(timers::Lock());
  // The generation check spares an arming made after the refused event was created.
  if (mArmed && mGeneration == generation) DisarmLocked(&dropped);
}

// With a due time of 1000, a delay of 100 and now at 1350, the precise type gives 1100, already
// past, so missed periods follow one by one. The skipping type gives 1100 + (250 / 100 + 1) * 100
// = 1400, and the default gives 1450.
int64_t TimerImpl::NextDueLocked() const {
  const int64_t now = timers::NowLocked();
  switch (mType) {
    case TYPE_REPEATING_PRECISE:
      return mDue + mDelay;  // keeps the phase, catching up on missed periods
    case TYPE_REPEATING_PRECISE_CAN_SKIP: {
      // Missed periods are skipped: the late firing that just ran stands for
      // all of them, and the next one keeps the phase.
      int64_t next = mDue + mDelay;
      // The result is strictly later than now, even when next equals now; the delay test avoids
      // dividing by zero.
      if (next <= now && mDelay > 0) next += ((now - next) / mDelay + 1) * int64_t(mDelay);
      return next;
    }
    default:
      return now + mDelay;  // slack: the delay counts from the end of the callback
  }
}

void TimerImpl::Fire(uint64_t generation) {
  Callback callback;
  Dropped dropped;
  bool repeating;
  {
    std::lock_guard<std::mutex> guard(timers::Lock());
    if (!mArmed || mGeneration != generation) return;
    // Read once under the lock, since the callback may change the type while it runs.
    repeating = mType != TYPE_ONE_SHOT;
    if (repeating) {
      // A copy, so that a Cancel from within the callback cannot release the object being called.
      callback = mCallback;
    } else {
      // A fired one-shot is unarmed and gives up its callback once it ran.
      DisarmLocked(&dropped);
      callback = std::move(dropped.callback);
    }
  }

  // Called without the lock, because the callback may use this timer's methods, which take it.
  if (callback.callback)
    callback.callback->Notify(this);
  else if (callback.observer)
    callback.observer->Observe(static_cast<nsITimer*>(this), "timer-callback", nullptr);
  else if (callback.func)
    callback.func(this, callback.closure);

  if (!repeating) return;
  std::lock_guard<std::mutex> guard(timers::Lock());
  // Unless the callback cancelled or re-armed the timer, the next period starts.
  if (mArmed && mGeneration == generation && !mScheduled) {
    mDue = NextDueLocked();
    timers::ScheduleLocked(this);
  }
}

}  // namespace vemto::core

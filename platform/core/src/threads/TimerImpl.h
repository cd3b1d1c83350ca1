// "@mozilla.org/timer;1": a one-shot or repeating timer that fires on its
// target thread (by default the thread that armed it).
#ifndef VEMTO_TIMERIMPL_H
#define VEMTO_TIMERIMPL_H

#include <utility>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "nsIObserver.h"
#include "nsIRunnable.h"
#include "nsITimer.h"

namespace vemto::core {

class TimerImpl final : public nsITimer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITIMER

  TimerImpl() = default;

  // What the timer calls; one of the three while armed.
  struct Callback {
    nsCOMPtr<nsITimerCallback> callback;
    nsCOMPtr<nsIObserver> observer;
    nsTimerCallbackFunc func = nullptr;
    void* closure = nullptr;
    bool IsSet() const { return callback || observer || func; }
  };

  // What disarming gives up; released by the caller once the lock is free,
  // because releasing a callback may run any code (even timer calls).
  struct Dropped {
    Callback callback;
    RefPtr<TimerImpl> self;
  };

  // Timer thread, lock held: the event that fires the current arming and
  // the target it goes to.
  already_AddRefed<nsIRunnable> NewFireEventLocked(nsCOMPtr<nsIEventTarget>* target);
  // Timer thread: the target refused the fire event; the arming ends.
  void FireEventRefused(uint64_t generation);
  // Lock held: ends the current arming.
  void DisarmLocked(Dropped* dropped);
  // Target thread: runs the callback unless the arming was cancelled or
  // replaced since the event was posted.
  void Fire(uint64_t generation);

  // Guarded by timers::Lock().
  uint64_t mGeneration = 0;  // changes with every arming, re-arming and cancel
  bool mArmed = false;
  bool mScheduled = false;  // in the timer thread's schedule
  int64_t mDue = 0;         // monotonic ms of the current period's end
  // Where it sits in the schedule: (due ms, order of scheduling, which
  // keeps timers due in the same millisecond in the order they were set).
  using ScheduleKey = std::pair<int64_t, uint64_t>;
  ScheduleKey mScheduleKey{0, 0};

 private:
  ~TimerImpl() = default;
  nsresult Arm(Callback&& callback, uint32_t delay, uint32_t type);
  int64_t NextDueLocked() const;

  // Guarded by timers::Lock().
  Callback mCallback;
  uint32_t mDelay = 0;
  uint32_t mType = TYPE_ONE_SHOT;
  nsCOMPtr<nsIEventTarget> mExplicitTarget;  // SetTarget
  nsCOMPtr<nsIEventTarget> mArmTarget;       // where the current arming fires
};

}  // namespace vemto::core

#endif

// A condition variable bound to one mozilla::Mutex, over an NSPR condition
// variable.
#ifndef VEMTO_MOZILLA_CONDVAR_H
#define VEMTO_MOZILLA_CONDVAR_H

#include <prcvar.h>
#include <prinrval.h>

#include "mozilla/Mutex.h"
#include "nsError.h"
#include "vemto/Clock.h"

namespace mozilla {

class CondVar {
 public:
  // The name is for diagnostics only; it must outlive the variable (a literal).
  CondVar(Mutex& lock, const char* name)
      : mName(name), mLock(lock), mCondVar(PR_NewCondVar(lock.mLock)) {
    if (!mCondVar) detail::LockAllocationFailed("mozilla::CondVar");
  }
  ~CondVar() { PR_DestroyCondVar(mCondVar); }

  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Called with the mutex held; releases it while waiting and holds it again
  // on return. Returns NS_OK on a notification, a timeout or a spurious
  // wake-up (callers re-check their condition), and NS_ERROR_FAILURE when
  // NSPR refuses (the mutex was not held, or the thread was interrupted).
  // A time-out runs on the platform's clock: under virtual time the wait
  // ends when the clock is advanced past it, not after real time.
  nsresult Wait(PRIntervalTime interval = PR_INTERVAL_NO_TIMEOUT) {
    if (interval != PR_INTERVAL_NO_TIMEOUT && interval != PR_INTERVAL_NO_WAIT &&
        vemto::clock::UsingVirtualTime()) {
      vemto::clock::detail::WaitInVirtualTime(
          this, PR_IntervalToMilliseconds(interval), [this] { PR_Unlock(mLock.mLock); },
          [this] { PR_Lock(mLock.mLock); });
      return NS_OK;
    }
    return PR_WaitCondVar(mCondVar, interval) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  nsresult Notify() {
    if (vemto::clock::detail::HasVirtualWaiters())
      vemto::clock::detail::WakeVirtualWaiters(this, false);
    return PR_NotifyCondVar(mCondVar) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  nsresult NotifyAll() {
    if (vemto::clock::detail::HasVirtualWaiters())
      vemto::clock::detail::WakeVirtualWaiters(this, true);
    return PR_NotifyAllCondVar(mCondVar) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }

  void AssertCurrentThreadOwnsMutex() const { mLock.AssertCurrentThreadOwns(); }
  const char* Name() const { return mName; }

 private:
  const char* mName;
  Mutex& mLock;
  PRCondVar* mCondVar;
};

}  // namespace mozilla

#endif

// A condition variable bound to one mozilla::Mutex, over an NSPR condition
// variable.
#ifndef VEMTO_MOZILLA_CONDVAR_H
#define VEMTO_MOZILLA_CONDVAR_H

#include <prcvar.h>
#include <prinrval.h>

#include "mozilla/Mutex.h"
#include "nsError.h"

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
  nsresult Wait(PRIntervalTime interval = PR_INTERVAL_NO_TIMEOUT) {
    return PR_WaitCondVar(mCondVar, interval) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  nsresult Notify() { return PR_NotifyCondVar(mCondVar) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE; }
  nsresult NotifyAll() {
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

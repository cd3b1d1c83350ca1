// A plain (non-reentrant) mutex over an NSPR lock, and its scoped guards.
#ifndef VEMTO_MOZILLA_MUTEX_H
#define VEMTO_MOZILLA_MUTEX_H

#include <prlock.h>

#include "nscore.h"

namespace mozilla {

namespace detail {
// Reports "Can't allocate <what>" through the host's fatal-error path and
// aborts: a lock that does not exist cannot protect anything, and going on
// without it would only turn the failure into silent data races.
[[noreturn]] void LockAllocationFailed(const char* what);
}  // namespace detail

class CondVar;

class Mutex {
 public:
  // The name is for diagnostics only; it must outlive the mutex (a literal).
  explicit Mutex(const char* name) : mName(name), mLock(PR_NewLock()) {
    if (!mLock) detail::LockAllocationFailed("mozilla::Mutex");
  }
  ~Mutex() { PR_DestroyLock(mLock); }

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { PR_Lock(mLock); }
  void Unlock() { PR_Unlock(mLock); }

  // Ownership is not tracked; these document intent at call sites.
  void AssertCurrentThreadOwns() const {}
  void AssertNotCurrentThreadOwns() const {}

  const char* Name() const { return mName; }

 private:
  friend class CondVar;
  const char* mName;
  PRLock* mLock;
};

// Holds the mutex for the guard's scope.
class MutexAutoLock {
 public:
  explicit MutexAutoLock(Mutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
  ~MutexAutoLock() { mMutex.Unlock(); }
  MutexAutoLock(const MutexAutoLock&) = delete;
  MutexAutoLock& operator=(const MutexAutoLock&) = delete;

 private:
  Mutex& mMutex;
};

// Releases a held mutex for the guard's scope (to call out without it) and
// takes it back at the end.
class MutexAutoUnlock {
 public:
  explicit MutexAutoUnlock(Mutex& mutex) : mMutex(mutex) { mMutex.Unlock(); }
  ~MutexAutoUnlock() { mMutex.Lock(); }
  MutexAutoUnlock(const MutexAutoUnlock&) = delete;
  MutexAutoUnlock& operator=(const MutexAutoUnlock&) = delete;

 private:
  Mutex& mMutex;
};

}  // namespace mozilla

#endif

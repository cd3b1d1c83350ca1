// Scoped holds on an nsReadWriteLock: look-ups hold it shared through
// nsAutoSharedLock, changes exclusively through nsAutoExclusiveLock, and the
// hold ends with the scope (or earlier with Unlock).
//
//   nsAutoSharedLock guard(&mTableLock);
//   ... read the table ...
//
// A guard does not own the lock; the lock must outlive it. Guards neither
// recurse nor upgrade: code holding a shared guard releases it before it
// asks for exclusive access.
#ifndef VEMTO_NSREADWRITELOCKGUARDS_H
#define VEMTO_NSREADWRITELOCKGUARDS_H

#include "nsReadWriteLock.h"

class nsAutoRWLock {
 public:
  nsAutoRWLock(const nsAutoRWLock&) = delete;
  nsAutoRWLock& operator=(const nsAutoRWLock&) = delete;

  virtual bool IsShared() const = 0;

  // Subclass destructors release first, while their hooks still dispatch;
  // by the time this runs nothing is held.
  virtual ~nsAutoRWLock() { Unlock(); }

  // Moves the hold to `lock` (null: holds nothing). Asking for the lock
  // already held changes nothing, so the hold is never dropped and retaken.
  void Reset(nsReadWriteLock* lock) {
    if (lock == mLock) return;
    Unlock();
    if (!lock) return;
    mLock = lock;
    AcquireLock();
  }

  // Ends the hold early; the destructor then has nothing left to release.
  void Unlock() {
    if (!mLock) return;
    ReleaseLock();
    mLock = nullptr;
  }

 protected:
  nsAutoRWLock() = default;

  virtual void AcquireLock() = 0;
  virtual void ReleaseLock() = 0;

  nsReadWriteLock* mLock = nullptr;
};

class nsAutoSharedLock final : public nsAutoRWLock {
 public:
  // Blocks until the lock is granted; a null lock gives an empty guard.
  explicit nsAutoSharedLock(nsReadWriteLock* lock) { Reset(lock); }
  ~nsAutoSharedLock() override { Unlock(); }

  bool IsShared() const override { return true; }

 protected:
  // The lock's results are always NS_OK; there is nothing to act on.
  void AcquireLock() override { (void)mLock->LockShared(); }
  void ReleaseLock() override { (void)mLock->UnlockShared(); }
};

class nsAutoExclusiveLock final : public nsAutoRWLock {
 public:
  // Blocks until the lock is granted; a null lock gives an empty guard.
  explicit nsAutoExclusiveLock(nsReadWriteLock* lock) { Reset(lock); }
  ~nsAutoExclusiveLock() override { Unlock(); }

  bool IsShared() const override { return false; }

 protected:
  void AcquireLock() override { (void)mLock->LockExclusive(); }
  void ReleaseLock() override { (void)mLock->UnlockExclusive(); }
};

#endif

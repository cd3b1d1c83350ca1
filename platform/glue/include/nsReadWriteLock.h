// A reader-writer lock: any number of shared holders together, or one
// exclusive holder alone.
//
// Fair in both directions: once a writer waits, readers that arrive after it
// queue behind it, so a steady stream of readers cannot starve it; and when
// a writer leaves, the readers that were queued go in before the next
// writer, so a steady stream of writers cannot starve them either.
//
// Not reentrant: a thread that holds the lock exclusively must not take it
// again, and a shared holder must not ask for it exclusively.
#ifndef VEMTO_NSREADWRITELOCK_H
#define VEMTO_NSREADWRITELOCK_H

#include <cstdint>

#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "nscore.h"

class nsReadWriteLock {
 public:
  nsReadWriteLock();
  ~nsReadWriteLock() = default;

  nsReadWriteLock(const nsReadWriteLock&) = delete;
  nsReadWriteLock& operator=(const nsReadWriteLock&) = delete;

  // These never fail; they return NS_OK so callers may check uniformly.
  nsresult LockShared();
  nsresult UnlockShared();
  nsresult LockExclusive();
  nsresult UnlockExclusive();

  // Snapshots for diagnostics and tests: how many threads are blocked in
  // LockShared / LockExclusive right now.
  uint32_t WaitingReaders() const;
  uint32_t WaitingWriters() const;

 private:
  mutable mozilla::Mutex mLock;
  mozilla::CondVar mReadersMayEnter;
  mozilla::CondVar mWriterMayEnter;

  uint32_t mActiveReaders = 0;
  bool mWriterActive = false;
  uint32_t mWaitingReaders = 0;
  uint32_t mWaitingWriters = 0;
  // Readers queued when a writer left; they go in before any writer does.
  uint32_t mAdmittedReaders = 0;
  // Advances each time a writer leaves; a queued reader that sees it move
  // knows it was admitted.
  uint64_t mAdmissionRound = 0;
};

#endif

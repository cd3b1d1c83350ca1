/*
 * A shared/exclusive lock built from one mutex, two condition variables and counters that the
 * mutex guards. New readers queue behind waiting writers, and a departing writer admits the queued
 * readers as a batch, so neither side can keep the other out for good.
 */
#include "nsReadWriteLock.h"

#include "nsError.h"

nsReadWriteLock::nsReadWriteLock()
    : mLock("nsReadWriteLock"),
      mReadersMayEnter(mLock, "nsReadWriteLock.readers"),
      mWriterMayEnter(mLock, "nsReadWriteLock.writer") {}

nsresult nsReadWriteLock::LockShared() {
  mozilla::MutexAutoLock guard(mLock);
  if (!mWriterActive && mWaitingWriters == 0 && mAdmittedReaders == 0) {
    ++mActiveReaders;
    return NS_OK;
  }
  ++mWaitingReaders;
  // Remembering the round tells a reader whether a writer has left since it queued; a later
  // arrival sees the new number and does not count itself as admitted.
  const uint64_t round = mAdmissionRound;
  for (;;) {
    if (mAdmissionRound != round) {
      // A departing writer counted this reader among the admitted ones.
      --mAdmittedReaders;
      break;
    }
    if (!mWriterActive && mWaitingWriters == 0) break;
    mReadersMayEnter.Wait();
  }
  --mWaitingReaders;
  ++mActiveReaders;
  if (mAdmittedReaders == 0 && mWaitingWriters > 0) mWriterMayEnter.NotifyAll();
  return NS_OK;
}

nsresult nsReadWriteLock::UnlockShared() {
  mozilla::MutexAutoLock guard(mLock);
  if (mActiveReaders > 0) --mActiveReaders;
  if (mActiveReaders == 0 && mWaitingWriters > 0) mWriterMayEnter.NotifyAll();
  return NS_OK;
}

nsresult nsReadWriteLock::LockExclusive() {
  mozilla::MutexAutoLock guard(mLock);
  // Counted before waiting, so that readers arriving from now on queue up.
  ++mWaitingWriters;
  while (mWriterActive || mActiveReaders > 0 || mAdmittedReaders > 0) mWriterMayEnter.Wait();
  --mWaitingWriters;
  mWriterActive = true;
  return NS_OK;
}

nsresult nsReadWriteLock::UnlockExclusive() {
  mozilla::MutexAutoLock guard(mLock);
  mWriterActive = false;
  if (mWaitingReaders > 0) {
    // Everyone queued now goes in as one batch before the next writer.
    mAdmittedReaders = mWaitingReaders;
    // The round must change before the wake-up, since the readers test it to leave their loop.
    ++mAdmissionRound;
    mReadersMayEnter.NotifyAll();
  } else if (mWaitingWriters > 0) {
    mWriterMayEnter.NotifyAll();
  }
  return NS_OK;
}

uint32_t nsReadWriteLock::WaitingReaders() const {
  mozilla::MutexAutoLock guard(mLock);
  return mWaitingReaders;
}

uint32_t nsReadWriteLock::WaitingWriters() const {
  mozilla::MutexAutoLock guard(mLock);
  return mWaitingWriters;
}

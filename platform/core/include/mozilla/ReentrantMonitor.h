// A monitor that one thread may enter several times, over an NSPR monitor.
#ifndef VEMTO_MOZILLA_REENTRANTMONITOR_H
#define VEMTO_MOZILLA_REENTRANTMONITOR_H

#include <prinrval.h>
#include <prmon.h>
#include <prthread.h>

#include <atomic>
#include <cstdint>

#include "mozilla/Mutex.h"  // detail::LockAllocationFailed
#include "nsError.h"
#include "vemto/Clock.h"

namespace mozilla {

class ReentrantMonitor {
 public:
  // The name is for diagnostics only; it must outlive the monitor (a literal).
  explicit ReentrantMonitor(const char* name) : mName(name), mMonitor(PR_NewMonitor()) {
    if (!mMonitor) detail::LockAllocationFailed("mozilla::ReentrantMonitor");
  }
  ~ReentrantMonitor() { PR_DestroyMonitor(mMonitor); }

  ReentrantMonitor(const ReentrantMonitor&) = delete;
  ReentrantMonitor& operator=(const ReentrantMonitor&) = delete;

  void Enter() {
    PR_EnterMonitor(mMonitor);
    if (mDepth++ == 0) mOwner.store(PR_GetCurrentThread(), std::memory_order_relaxed);
  }
  void Exit() {
    if (--mDepth == 0) mOwner.store(nullptr, std::memory_order_relaxed);
    PR_ExitMonitor(mMonitor);
  }

  // Called inside the monitor; gives up every nested entry while waiting, so
  // other threads can enter, and restores the same depth before returning.
  // NS_OK covers notification, timeout and spurious wake-up alike.
  // A time-out runs on the platform's clock, as for CondVar.
  nsresult Wait(PRIntervalTime interval = PR_INTERVAL_NO_TIMEOUT) {
    // Outside the monitor: refused, as PR_Wait refuses it.
    if (mOwner.load(std::memory_order_relaxed) != PR_GetCurrentThread()) return NS_ERROR_FAILURE;
    const uint32_t depth = mDepth;
    if (interval != PR_INTERVAL_NO_TIMEOUT && interval != PR_INTERVAL_NO_WAIT &&
        vemto::clock::UsingVirtualTime()) {
      vemto::clock::detail::WaitInVirtualTime(
          this, PR_IntervalToMilliseconds(interval),
          [this, depth] {
            for (uint32_t i = 0; i < depth; ++i) Exit();
          },
          [this, depth] {
            for (uint32_t i = 0; i < depth; ++i) Enter();
          });
      return NS_OK;
    }
    // PR_Wait leaves every nested entry and takes them back itself; other
    // threads enter meanwhile and count their own.
    mDepth = 0;
    mOwner.store(nullptr, std::memory_order_relaxed);
    const PRStatus status = PR_Wait(mMonitor, interval);
    mDepth = depth;
    mOwner.store(PR_GetCurrentThread(), std::memory_order_relaxed);
    return status == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  nsresult Notify() {
    if (vemto::clock::detail::HasVirtualWaiters())
      vemto::clock::detail::WakeVirtualWaiters(this, false);
    return PR_Notify(mMonitor) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  nsresult NotifyAll() {
    if (vemto::clock::detail::HasVirtualWaiters())
      vemto::clock::detail::WakeVirtualWaiters(this, true);
    return PR_NotifyAll(mMonitor) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }

  // These document intent at call sites; nothing is checked.
  void AssertCurrentThreadIn() const {}
  void AssertNotCurrentThreadIn() const {}

  const char* Name() const { return mName; }

 private:
  const char* mName;
  PRMonitor* mMonitor;
  // Kept for virtual-time waits, which leave and re-enter the monitor
  // themselves. mDepth changes only inside the monitor; mOwner is read by
  // any thread to tell whether the caller is inside.
  uint32_t mDepth = 0;
  std::atomic<PRThread*> mOwner{nullptr};
};

// Stays inside the monitor for the guard's scope; the monitor's Wait and
// Notify are reachable through the guard, as callers usually hold only it.
class ReentrantMonitorAutoEnter {
 public:
  explicit ReentrantMonitorAutoEnter(ReentrantMonitor& monitor) : mMonitor(monitor) {
    mMonitor.Enter();
  }
  ~ReentrantMonitorAutoEnter() { mMonitor.Exit(); }
  ReentrantMonitorAutoEnter(const ReentrantMonitorAutoEnter&) = delete;
  ReentrantMonitorAutoEnter& operator=(const ReentrantMonitorAutoEnter&) = delete;

  nsresult Wait(PRIntervalTime interval = PR_INTERVAL_NO_TIMEOUT) {
    return mMonitor.Wait(interval);
  }
  nsresult Notify() { return mMonitor.Notify(); }
  nsresult NotifyAll() { return mMonitor.NotifyAll(); }

 private:
  ReentrantMonitor& mMonitor;
};

// Leaves a monitor entered once for the guard's scope and enters it again at
// the end. Only for a single entry: with nested entries the monitor would
// still be held.
class ReentrantMonitorAutoExit {
 public:
  explicit ReentrantMonitorAutoExit(ReentrantMonitor& monitor) : mMonitor(monitor) {
    mMonitor.Exit();
  }
  ~ReentrantMonitorAutoExit() { mMonitor.Enter(); }
  ReentrantMonitorAutoExit(const ReentrantMonitorAutoExit&) = delete;
  ReentrantMonitorAutoExit& operator=(const ReentrantMonitorAutoExit&) = delete;

 private:
  ReentrantMonitor& mMonitor;
};

}  // namespace mozilla

#endif

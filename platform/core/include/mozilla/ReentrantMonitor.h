// A monitor that one thread may enter several times, over an NSPR monitor.
#ifndef VEMTO_MOZILLA_REENTRANTMONITOR_H
#define VEMTO_MOZILLA_REENTRANTMONITOR_H

#include <prinrval.h>
#include <prmon.h>

#include "mozilla/Mutex.h"  // detail::LockAllocationFailed
#include "nsError.h"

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

  void Enter() { PR_EnterMonitor(mMonitor); }
  void Exit() { PR_ExitMonitor(mMonitor); }

  // Called inside the monitor; gives up every nested entry while waiting, so
  // other threads can enter, and restores the same depth before returning.
  // NS_OK covers notification, timeout and spurious wake-up alike.
  nsresult Wait(PRIntervalTime interval = PR_INTERVAL_NO_TIMEOUT) {
    return PR_Wait(mMonitor, interval) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  nsresult Notify() { return PR_Notify(mMonitor) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE; }
  nsresult NotifyAll() { return PR_NotifyAll(mMonitor) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE; }

  // Ownership is not tracked; these document intent at call sites.
  void AssertCurrentThreadIn() const {}
  void AssertNotCurrentThreadIn() const {}

  const char* Name() const { return mName; }

 private:
  const char* mName;
  PRMonitor* mMonitor;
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

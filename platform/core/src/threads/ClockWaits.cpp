// Timed lock waits under virtual time. Each waiter registers under its
// object's lock, then gives that lock up and sleeps on one shared signal
// until it is notified, its deadline passes on the virtual clock, or the
// clock leaves virtual time. The lock order is always the object's lock,
// then gLock; Advance takes only gLock.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "vemto/Clock.h"

namespace vemto::clock::detail {

namespace {

struct Waiter {
  const void* object;
  int64_t deadlineMs;
  uint64_t epoch;  // the clock mode it started under
  bool woken = false;
};

std::mutex gLock;
std::condition_variable gSignal;
std::vector<Waiter*> gWaiters;  // in arrival order: Notify wakes the oldest
uint64_t gEpoch = 0;            // bumped when the clock changes mode
std::atomic<int> gWaiterCount{0};

}  // namespace

void WaitInVirtualTime(const void* object, int64_t milliseconds,
                       const std::function<void()>& release, const std::function<void()>& retake) {
  {
    std::unique_lock<std::mutex> lock(gLock);
    Waiter self{object, MonotonicMilliseconds() + milliseconds, gEpoch};
    gWaiters.push_back(&self);
    gWaiterCount.fetch_add(1);
    release();
    gSignal.wait(lock, [&self] {
      return self.woken || self.epoch != gEpoch || !UsingVirtualTime() ||
             MonotonicMilliseconds() >= self.deadlineMs;
    });
    gWaiters.erase(std::find(gWaiters.begin(), gWaiters.end(), &self));
    gWaiterCount.fetch_sub(1);
  }
  retake();
}

void WakeVirtualWaiters(const void* object, bool all) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    for (Waiter* waiter : gWaiters) {
      if (waiter->object != object || waiter->woken) continue;
      waiter->woken = true;
      if (!all) break;
    }
  }
  gSignal.notify_all();
}

bool HasVirtualWaiters() { return gWaiterCount.load() > 0; }

void ClockChanged(bool modeChanged) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (modeChanged) ++gEpoch;
  }
  gSignal.notify_all();
}

}  // namespace vemto::clock::detail

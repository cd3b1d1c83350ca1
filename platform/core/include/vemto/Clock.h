// The one clock of the platform. Real by default; tests switch to virtual
// time and move it forward by hand, so that waits of minutes take no time.
#ifndef VEMTO_CLOCK_H
#define VEMTO_CLOCK_H

#include <cstdint>
#include <functional>

namespace vemto::clock {

// Wall time in microseconds since the epoch (like PR_Now).
int64_t NowMicroseconds();
// A clock that never goes back, in milliseconds; timers run on it.
int64_t MonotonicMilliseconds();
// The monotonic clock in NSPR interval ticks (like PR_IntervalNow; wraps
// around the same way, so differences of two readings are what counts).
uint32_t IntervalNow();

// From now on both clocks read virtual time, starting at `startMicros`
// (wall time). Armed timers keep the time they had left.
void UseVirtualTime(int64_t startMicros);
// Moves virtual time forward (ms >= 0; nothing happens in real time).
// Timers that became due are posted to their targets, in due order, before
// this returns; the targets' event loops run them.
void Advance(int64_t ms);
// Back to real time; armed timers keep the time they had left. Core
// shutdown does this too, so one test's virtual time never leaks into the next.
void UseRealTime();
bool UsingVirtualTime();

namespace detail {

// Timed waits of the platform's locks (mozilla::CondVar and
// mozilla::ReentrantMonitor) under virtual time: such a wait ends when its
// object is notified or the virtual clock reaches its deadline, never
// because real time passed, so a test drives it with Advance.

// Called holding the lock of `object`. `release` gives the lock up once the
// waiter is registered (so a notification cannot slip in between), and
// `retake` takes it back before this returns.
void WaitInVirtualTime(const void* object, int64_t milliseconds,
                       const std::function<void()>& release, const std::function<void()>& retake);
// Wakes one or every virtual-time waiter of `object`; called holding its lock.
void WakeVirtualWaiters(const void* object, bool all);
// Whether any virtual-time wait is in progress (a cheap check for Notify).
bool HasVirtualWaiters();
// The clock moved: every waiter looks at its deadline again. A change of
// mode (real or virtual, or a new virtual start) ends every wait, since
// their deadlines belonged to the old time line.
void ClockChanged(bool modeChanged);

}  // namespace detail

}  // namespace vemto::clock

#endif

// The one clock of the platform. Real by default; tests switch to virtual
// time and move it forward by hand, so that waits of minutes take no time.
#ifndef VEMTO_CLOCK_H
#define VEMTO_CLOCK_H

#include <cstdint>

namespace vemto::clock {

// Wall time in microseconds since the epoch (like PR_Now).
int64_t NowMicroseconds();
// A clock that never goes back, in milliseconds; timers run on it.
int64_t MonotonicMilliseconds();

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

}  // namespace vemto::clock

#endif

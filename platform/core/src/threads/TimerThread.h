// The timer thread: keeps the armed timers ordered by due time and posts a
// fire event to each due timer's target. One lock guards the schedule and
// every timer's arming state.
#ifndef VEMTO_TIMERTHREAD_H
#define VEMTO_TIMERTHREAD_H

#include <cstdint>
#include <functional>
#include <mutex>

#include "mozilla/RefPtr.h"

namespace vemto::core {

class TimerImpl;

namespace timers {

std::mutex& Lock();

// The functions below need Lock() held.
int64_t NowLocked();
// Starts the timer thread if needed; false while the timer system is down
// (before Startup, after Shutdown) or when the thread cannot start.
bool EnsureRunningLocked();
// Puts an armed timer in the schedule at timer->mDue (moving it if it was there).
void ScheduleLocked(TimerImpl* timer);
void UnscheduleLocked(TimerImpl* timer);
// Armed timers are held here, so that a timer nobody else holds still fires.
void KeepArmedLocked(TimerImpl* timer);
// Returns the held reference; the caller releases it after unlocking.
RefPtr<TimerImpl> ReleaseArmedLocked(TimerImpl* timer);

// Clock hooks (vemto/Clock.h).
void RebaseClock(const std::function<void()>& change);
void AdvanceClock(const std::function<void()>& change);

}  // namespace timers
}  // namespace vemto::core

#endif

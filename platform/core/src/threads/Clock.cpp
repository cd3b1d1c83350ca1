/*
 * Tells the time from the system clocks or from a virtual clock that moves only through Advance.
 * Changes are made inside the timer code's RebaseClock or AdvanceClock, and ClockChanged then
 * makes waiters in virtual time look again.
 */
#include "vemto/Clock.h"

#include <prinrval.h>

#include <atomic>
#include <chrono>

#include "threads/TimerThread.h"

namespace vemto::clock {

namespace {

std::atomic<bool> gVirtual{false};
std::atomic<int64_t> gVirtualMicros{0};

}  // namespace

int64_t NowMicroseconds() {
  if (gVirtual.load(std::memory_order_acquire)) return gVirtualMicros.load();
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t MonotonicMilliseconds() {
  // Both virtual readings come from one counter, so they move together.
  if (gVirtual.load(std::memory_order_acquire)) return gVirtualMicros.load() / 1000;
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t IntervalNow() {
  // Computed in 64 bits and cut to 32, so it wraps like NSPR's own.
  return uint32_t(uint64_t(MonotonicMilliseconds()) * PR_TicksPerSecond() / 1000);
}

bool UsingVirtualTime() { return gVirtual.load(std::memory_order_acquire); }

void UseVirtualTime(int64_t startMicros) {
  core::timers::RebaseClock([startMicros] {
    // Stored before the flag's release: a reader that sees virtual time on also sees its start.
    gVirtualMicros.store(startMicros);
    gVirtual.store(true, std::memory_order_release);
  });
  detail::ClockChanged(true);
}

void UseRealTime() {
  if (!UsingVirtualTime()) return;
  core::timers::RebaseClock([] { gVirtual.store(false, std::memory_order_release); });
  // True ends waits begun under the old mode; Advance passes false, so waiters only recheck their
  // deadlines.
  detail::ClockChanged(true);
}

void Advance(int64_t ms) {
  // Virtual time does not run backwards, and real time cannot be advanced.
  if (ms < 0 || !UsingVirtualTime()) return;
  core::timers::AdvanceClock([ms] { gVirtualMicros.fetch_add(ms * 1000); });
  detail::ClockChanged(false);
}

}  // namespace vemto::clock

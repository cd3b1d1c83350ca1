// What tells one version of a stored file's bytes from every other: the
// file system moves a file's change time on every write, to the
// nanosecond, and a file's device and number tell it from a replacement
// under the same name. Validators (entity tags) are made from these.
#ifndef VEMTO_CONTENTVERSION_H
#define VEMTO_CONTENTVERSION_H

#include <time.h>

#include <cstdint>
#include <initializer_list>

namespace vemto {

// One 64-bit digest of the values, in their order: any change of any of
// them changes it (but for a one in 2^64 chance).
inline uint64_t DigestOf(std::initializer_list<uint64_t> values) {
  uint64_t digest = 0x9e3779b97f4a7c15ull;
  for (uint64_t value : values) {
    uint64_t z = digest ^ (value + 0x9e3779b97f4a7c15ull + (digest << 6) + (digest >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    digest = z ^ (z >> 31);
  }
  return digest;
}

// Whether the file system's clock has moved past a change time, so that
// no later write can give the file that same time again. File systems
// stamp with the coarse clock, one tick at a time; one that keeps whole
// seconds (no nanoseconds at all) may stamp two writes two seconds apart
// alike.
inline bool ChangeTimeSettled(int64_t changedSeconds, int64_t changedNanoseconds) {
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  struct timespec tick {};
  if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return false;
  int64_t grain = int64_t(tick.tv_sec) * kNanosecondsPerSecond + tick.tv_nsec;
  if (changedNanoseconds == 0) grain = 2 * kNanosecondsPerSecond;
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  // Compared as (seconds, nanoseconds): a whole count of nanoseconds since
  // the epoch would overflow for times a file may be given.
  int64_t settledSeconds = changedSeconds + grain / kNanosecondsPerSecond;
  int64_t settledNanoseconds = changedNanoseconds + grain % kNanosecondsPerSecond;
  if (settledNanoseconds >= kNanosecondsPerSecond) {
    ++settledSeconds;
    settledNanoseconds -= kNanosecondsPerSecond;
  }
  return now.tv_sec > settledSeconds ||
         (now.tv_sec == settledSeconds && now.tv_nsec >= settledNanoseconds);
}

// Waits until the file system's clock has moved a whole tick past the
// present, so that every change made before this call is settled: a
// server answers its own changes after this, and the client's next
// request finds their validators offered strong. A tick is a few
// milliseconds.
inline void WaitPastChangeTick() {
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  struct timespec tick {};
  struct timespec now {};
  if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0)
    return;
  const int64_t target =
      (int64_t(now.tv_sec) + tick.tv_sec) * kNanosecondsPerSecond + now.tv_nsec + tick.tv_nsec;
  // Bounded: the coarse clock follows the real one within a tick.
  for (int tries = 0; tries < 100; ++tries) {
    struct timespec coarse {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &coarse) != 0) return;
    const int64_t left = target - (int64_t(coarse.tv_sec) * kNanosecondsPerSecond + coarse.tv_nsec);
    if (left <= 0) return;
    const struct timespec pause {
      time_t(left / kNanosecondsPerSecond), long(left % kNanosecondsPerSecond)
    };
    nanosleep(&pause, nullptr);
  }
}

}  // namespace vemto

#endif

#include "engine/PlatformSleep.h"

#include <algorithm>
#include <set>

#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "prinrval.h"
#include "vemto/Clock.h"

namespace vemto::radiohub {

namespace {

// One lock for every pause: a pause is listed under it and gives it up only
// once its wait has begun, so whoever holds the lock sees only pauses that
// are really waiting.
struct Pauses {
  mozilla::Mutex lock{"radiohub::Pauses"};
  mozilla::CondVar never{lock, "radiohub::Pauses"};  // nobody notifies it
  std::multiset<int64_t> ends;                       // milliseconds
};

Pauses& ThePauses() {
  static Pauses pauses;
  return pauses;
}

}  // namespace

void SleepMicroseconds(uint32_t aMicroseconds) {
  Pauses& pauses = ThePauses();
  mozilla::MutexAutoLock hold(pauses.lock);
  const int64_t end = vemto::clock::MonotonicMilliseconds() + (aMicroseconds + 999) / 1000;
  auto listed = pauses.ends.insert(end);
  pauses.never.Wait(PR_MicrosecondsToInterval(aMicroseconds));
  pauses.ends.erase(listed);
}

namespace testing {

bool EarliestSleepEnd(int64_t* aEndMs) {
  Pauses& pauses = ThePauses();
  mozilla::MutexAutoLock hold(pauses.lock);
  if (pauses.ends.empty()) return false;
  *aEndMs = *pauses.ends.begin();
  return true;
}

}  // namespace testing

}  // namespace vemto::radiohub

/*
 * Makes a new hold block until no other thread's hold in one process-wide table overlaps its
 * paths. The constructor waits, then registers its paths; the destructor removes them and wakes
 * the waiters. The Overlap functions decide what collides, and one mutex guards the whole table.
 */
#include "webdav/ChangeHold.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vemto::httpengine {

namespace {

struct Hold {
  // Points into the ChangeHold itself, which cannot be copied, so the address also serves the
  // destructor as the key of its entry.
  const std::vector<HeldPath>* paths;
  std::thread::id owner;
};

struct HoldTable {
  std::mutex lock;
  std::condition_variable released;
  std::vector<Hold> holds;
  size_t waiting = 0;
};

HoldTable& Held() {
  static HoldTable held;
  return held;
}

// "/docs/a/" and "/docs/a" are one path; "/" is the empty text, above all.
nsDependentSubstring WithoutFinalSlash(const nsAString& aPath) {
  uint32_t end = aPath.Length();
  while (end > 0 && aPath.CharAt(end - 1) == u'/') --end;
  return Substring(aPath, 0, end);
}

// "/docs" is above "/docs/a" but not above "/docs2", whose character at index 5 is no "/".
bool IsAbove(const nsAString& aUpper, const nsAString& aLower) {
  return aLower.Length() > aUpper.Length() && StringBeginsWith(aLower, aUpper) &&
         aLower.CharAt(aUpper.Length()) == u'/';
}

}  // namespace

bool ChangeHold::Overlap(const nsAString& aFirst, const nsAString& aSecond) {
  const nsDependentSubstring first = WithoutFinalSlash(aFirst);
  const nsDependentSubstring second = WithoutFinalSlash(aSecond);
  return first.Equals(second) || IsAbove(first, second) || IsAbove(second, first);
}

bool ChangeHold::Overlap(const HeldPath& aFirst, const HeldPath& aSecond) {
  if (Overlap(aFirst.path, aSecond.path)) return true;
  if (aFirst.disk.IsEmpty() || aSecond.disk.IsEmpty()) return false;
  auto anyOf = [](const HeldPath& aHeld, const auto& aTest) {
    return aTest(aHeld.disk) ||
           std::any_of(aHeld.otherDisks.begin(), aHeld.otherDisks.end(), aTest);
  };
  return anyOf(aFirst, [&](const nsString& aMine) {
    return anyOf(aSecond, [&](const nsString& aTheirs) { return Overlap(aMine, aTheirs); });
  });
}

ChangeHold::ChangeHold(std::initializer_list<HeldPath> aPaths) : mPaths(aPaths) {
  HoldTable& held = Held();
  std::unique_lock<std::mutex> guard(held.lock);
  const std::thread::id self = std::this_thread::get_id();
  // Only the wait lets the lock go, so Waiting() counts a hold only while it is blocked or waking.
  ++held.waiting;
  held.released.wait(guard, [&] {
    return std::none_of(held.holds.begin(), held.holds.end(), [&](const Hold& other) {
      // A request runs on one thread: a hold it takes inside one of its own
      // (a lock's commit within its UNLOCK) waits for other requests only.
      if (other.owner == self) return false;
      for (const HeldPath& mine : mPaths) {
        for (const HeldPath& theirs : *other.paths) {
          if (Overlap(mine, theirs)) return true;
        }
      }
      return false;
    });
  });
  --held.waiting;
  // Still under the lock of the last check, so no overlapping hold can get in between.
  held.holds.push_back({&mPaths, self});
}

size_t ChangeHold::Waiting() {
  HoldTable& held = Held();
  const std::lock_guard<std::mutex> guard(held.lock);
  return held.waiting;
}

ChangeHold::~ChangeHold() {
  HoldTable& held = Held();
  {
    std::lock_guard<std::mutex> guard(held.lock);
    held.holds.erase(std::find_if(held.holds.begin(), held.holds.end(),
                                  [&](const Hold& hold) { return hold.paths == &mPaths; }));
  }
  // All are woken because each may wait for different paths: a single wake could go to one that is
  // still blocked.
  held.released.notify_all();
}

}  // namespace vemto::httpengine

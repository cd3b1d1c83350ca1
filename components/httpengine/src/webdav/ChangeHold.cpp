#include "webdav/ChangeHold.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vemto::httpengine {

namespace {

struct HoldTable {
  std::mutex lock;
  std::condition_variable released;
  std::vector<const std::vector<HeldPath>*> holds;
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
  return Overlap(aFirst.path, aSecond.path) || (aFirst.disk.Known() && aSecond.disk.Known() &&
                                                DiskName::Overlap(aFirst.disk, aSecond.disk));
}

ChangeHold::ChangeHold(std::initializer_list<HeldPath> aPaths) : mPaths(aPaths) {
  HoldTable& held = Held();
  std::unique_lock<std::mutex> guard(held.lock);
  ++held.waiting;
  held.released.wait(guard, [&] {
    return std::none_of(held.holds.begin(), held.holds.end(), [&](const auto* other) {
      for (const HeldPath& mine : mPaths) {
        for (const HeldPath& theirs : *other) {
          if (Overlap(mine, theirs)) return true;
        }
      }
      return false;
    });
  });
  --held.waiting;
  held.holds.push_back(&mPaths);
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
    held.holds.erase(std::find(held.holds.begin(), held.holds.end(), &mPaths));
  }
  held.released.notify_all();
}

}  // namespace vemto::httpengine

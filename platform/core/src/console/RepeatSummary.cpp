/*
 * Thins out repeated lines: Take returns what to write now, and an empty list means the line was
 * only counted. Lines are told apart by text and origin together.
 */
#include "vemto/RepeatSummary.h"

#include <iterator>

#include "vemto/Clock.h"

namespace vemto {

// If a line comes five times within the window, the first is returned and four are counted. The
// next call after the window returns "... repeated 4 times" and then the line. No timer runs, so
// the count waits for that call.
std::vector<std::string> RepeatSummary::Take(const std::string& text, const std::string& origin) {
  const int64_t now = clock::MonotonicMilliseconds();
  std::lock_guard<std::mutex> guard(mLock);
  auto key = std::make_pair(text, origin);
  auto found = mLines.find(key);
  if (found != mLines.end() && now - found->second.writtenAt < kWindowMilliseconds) {
    ++found->second.repeats;
    return {};
  }
  std::vector<std::string> out;
  if (found != mLines.end() && found->second.repeats > 0)
    out.push_back(text + " repeated " + std::to_string(found->second.repeats) + " times");
  // If the table is still full after this, the new line is returned but not followed.
  if (found == mLines.end() && mLines.size() >= kFollowedLines) {
    // Lines whose window is over and that owe no summary are done with.
    for (auto it = mLines.begin(); it != mLines.end();)
      it = now - it->second.writtenAt >= kWindowMilliseconds && it->second.repeats == 0
               ? mLines.erase(it)
               : std::next(it);
  }
  if (found != mLines.end())
    found->second = Followed{now, 0};
  else if (mLines.size() < kFollowedLines)
    mLines.emplace(std::move(key), Followed{now, 0});
  out.push_back(text);
  return out;
}

void RepeatSummary::Reset() {
  std::lock_guard<std::mutex> guard(mLock);
  mLines.clear();
}

RepeatSummary& CheckWarningSummary() {
  static RepeatSummary summary;
  return summary;
}

}  // namespace vemto

// Keeps a flood of one message from drowning the console: a line that
// repeats within a second of its last written copy is counted instead of
// written, and the count comes out as "<line> repeated N times" in front of
// the next copy written. Lines are the same when their text and their origin
// (where in the code they come from) are; other lines are never merged, and
// a run of two lines taking turns is summarised too. Time is read through
// the platform clock, so tests run it in virtual time.
#ifndef VEMTO_REPEATSUMMARY_H
#define VEMTO_REPEATSUMMARY_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vemto {

class RepeatSummary {
 public:
  static constexpr int64_t kWindowMilliseconds = 1000;
  // Lines followed at once; beyond that, lines are written as they come.
  static constexpr size_t kFollowedLines = 256;

  // The texts to write for `text` from `origin`, in order: the summary of
  // its repeats counted since its last written copy (when there are any),
  // then `text` itself; nothing while it repeats within the window. Safe to
  // call from any thread.
  std::vector<std::string> Take(const std::string& text, const std::string& origin = {});

  // Forgets every line and its count (a test that starts recording wants
  // to see the first copy).
  void Reset();

 private:
  struct Followed {
    int64_t writtenAt;  // monotonic milliseconds
    uint64_t repeats;   // copies not written since
  };

  std::mutex mLock;
  std::map<std::pair<std::string, std::string>, Followed> mLines;  // guarded by mLock
};

// The one summary the failed-precondition warnings of every module share.
RepeatSummary& CheckWarningSummary();

}  // namespace vemto

#endif

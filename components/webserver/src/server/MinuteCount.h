// Events that an outside client can bring about at will (an idle
// connection closed for the budget, a connection that ends in a failure, a
// descriptor-starved accept): each is counted, and the count is told in one
// log line a minute at most, so that no client can fill the log. A count
// that no later event follows is told when its minute ends, or at the
// latest when its owner flushes it (at shutdown) or goes.
#ifndef SERVER_MINUTECOUNT_H
#define SERVER_MINUTECOUNT_H

#include <cstdint>
#include <functional>
#include <memory>

namespace vemto::webserver {

class MinuteCount {
 public:
  static constexpr int64_t kIntervalMilliseconds = 60000;

  // Writes the line: how many events, and what the last one was (a name of
  // static storage, or null). Called with the count's lock held, on the
  // thread of the event that made the line due, or on the main thread at
  // the minute's end: it must not count.
  using Tell = std::function<void(uint64_t count, const char* last)>;

  // `endByTimer`: a timer on the main thread tells a held count when its
  // minute ends; without, the owner's own thread does (TellIfMinuteEnded).
  explicit MinuteCount(Tell tell, bool endByTimer = true);
  // Tells nothing more, not even what is held: its owner flushes it while
  // what the line needs (the logging service) is there.
  ~MinuteCount();
  MinuteCount(const MinuteCount&) = delete;
  MinuteCount& operator=(const MinuteCount&) = delete;

  // Counts one event. It is told at once when a line is due (at the first
  // event, then at the first a minute or more after the last line);
  // otherwise when the minute of the last line ends. Safe to call from any
  // thread.
  void Count(const char* last = nullptr);
  // Tells the events counted and not told yet, now.
  void Flush();
  // For an owner that ends the minutes itself: tells a held count whose
  // minute has ended; answers the milliseconds until the held count's
  // minute ends, or -1 when nothing is held.
  int64_t TellIfMinuteEnded();

  // What the count and the timer of its minute's end share: the timer may
  // outlive the owner.
  struct State;

 private:
  std::shared_ptr<State> mState;
};

}  // namespace vemto::webserver

#endif

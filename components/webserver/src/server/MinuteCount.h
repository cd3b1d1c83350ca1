// Events that an outside client can bring about at will (an idle
// connection closed for the budget, a connection that ends in a failure, a
// descriptor-starved accept): each is counted, and the count is told in one
// log line a minute at most, so that no client can fill the log.
#ifndef SERVER_MINUTECOUNT_H
#define SERVER_MINUTECOUNT_H

#include <atomic>
#include <cstdint>

namespace vemto::webserver {

class MinuteCount {
 public:
  static constexpr int64_t kIntervalMilliseconds = 60000;

  // Counts one event. When a line is due (at the first event, then at the
  // first one a minute or more after the last line) answers the events it
  // is to tell, this one included, and starts counting afresh; otherwise 0.
  // Safe to call from any thread.
  uint64_t Count();

 private:
  std::atomic<uint64_t> mCount{0};
  std::atomic<int64_t> mToldAt{0};  // monotonic milliseconds; 0 before the first line
};

}  // namespace vemto::webserver

#endif

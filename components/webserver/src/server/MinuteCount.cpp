#include "server/MinuteCount.h"

#include "vemto/Clock.h"

namespace vemto::webserver {

uint64_t MinuteCount::Count() {
  ++mCount;
  const int64_t now = vemto::clock::MonotonicMilliseconds();
  int64_t last = mToldAt.load();
  if (last && now - last < kIntervalMilliseconds) return 0;
  // One of the threads that count at once tells the line.
  if (!mToldAt.compare_exchange_strong(last, now)) return 0;
  return mCount.exchange(0);
}

}  // namespace vemto::webserver

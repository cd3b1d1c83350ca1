#include "vemto/StreamUtils.h"

#include <algorithm>

namespace {
constexpr uint32_t kChunk = 32 * 1024;  // what one step may move at most
}

nsresult NS_WorkWithStream(const nsStreamStepAt& step, uint64_t total, uint64_t* done) {
  if (!step) return NS_ERROR_NULL_POINTER;
  uint64_t moved = 0;
  nsresult rv = NS_OK;
  while (moved < total) {
    uint32_t ask = uint32_t(std::min<uint64_t>(kChunk, total - moved));
    uint32_t n = 0;
    rv = step(ask, moved, &n);
    if (NS_FAILED(rv)) break;
    if (n == 0) break;
    // A step cannot have moved more than it was allowed; counting more would
    // overrun the caller's total.
    moved += std::min(n, ask);
  }
  if (done) *done = moved;
  return NS_FAILED(rv) ? rv : NS_OK;
}

nsresult NS_WorkWithStream(const nsStreamStep& step, uint64_t total, uint64_t* done) {
  if (!step) return NS_ERROR_NULL_POINTER;
  return NS_WorkWithStream(nsStreamStepAt([&step](uint32_t maxCount, uint64_t, uint32_t* moved) {
                             return step(maxCount, moved);
                           }),
                           total, done);
}

nsresult NS_NewCStringInputStreamImpl(nsIInputStream** stream, const nsACString& text) {
  return NS_NewCStringInputStream(stream, text);
}

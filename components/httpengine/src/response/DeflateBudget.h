// What the compressed answers in progress may hold together. Each holds a
// deflate state (its window, hash chains and pending output) for as long as
// it lasts, and an answer whose client reads slowly, or not at all, lasts
// long: a crowd of such clients would otherwise take the device's memory.
// Past the budget, an answer that may go either way goes out as it is (a
// file's then straight from the file, holding nothing); one whose body must
// be compressed takes its share all the same.
#ifndef HTTPENGINE_RESPONSE_DEFLATEBUDGET_H
#define HTTPENGINE_RESPONSE_DEFLATEBUDGET_H

#include <cstddef>

namespace vemto::httpengine {

// The deflate state of an answer: a 32 KiB window and zlib's default
// memory level (a 256 KiB state; the highest level doubles its hash table
// and pending buffer for little gain at the fastest compression).
inline constexpr int kDeflateWindowBits = 15;
inline constexpr int kDeflateMemLevel = 8;
// What one compressed answer holds: the state as zlib documents its size,
// the output buffer beside it, and what an answer passing through this
// process holds besides (a read window of its file, a piece made and not
// yet taken by its client).
inline constexpr size_t kDeflateShareBytes = (size_t(1) << (kDeflateWindowBits + 2)) +
                                             (size_t(1) << (kDeflateMemLevel + 9)) + 4096 +
                                             (size_t(96) << 10);
// What all of them may hold together: some 45 answers, more than the
// workers can be making at once; the rest are clients that wait.
inline constexpr size_t kDeflateBudgetBytes = size_t(16) << 20;

// Takes one answer's share of the budget: false when it is spent, unless
// the answer must be compressed (`aMust`).
bool TakeDeflateShare(bool aMust);
void ReturnDeflateShare();
// The shares taken now.
size_t DeflateSharesTaken();

}  // namespace vemto::httpengine

#endif

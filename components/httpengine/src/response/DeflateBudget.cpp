/*
 * Counts shares in one atomic number, without a lock; each successful take needs one return.
 */
#include "response/DeflateBudget.h"

#include <atomic>

namespace vemto::httpengine {

namespace {

// Rounds down: 16777216 / 364544 gives 46.
constexpr size_t kMaxShares = kDeflateBudgetBytes / kDeflateShareBytes;

std::atomic<size_t> gShares{0};

}  // namespace

bool TakeDeflateShare(bool aMust) {
  size_t taken = gShares.load(std::memory_order_relaxed);
  // A failed exchange reloads taken, so the limit is checked again.
  do {
    if (taken >= kMaxShares && !aMust) return false;
  } while (!gShares.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
  return true;
}

void ReturnDeflateShare() { gShares.fetch_sub(1, std::memory_order_relaxed); }

size_t DeflateSharesTaken() { return gShares.load(std::memory_order_relaxed); }

}  // namespace vemto::httpengine

/*
 * Counts held workers per client address under one mutex, and ties one such count to the lifetime
 * of a hold object. Each successful TryHold needs one matching Release.
 */
#include "loop/BodyWorkerLimit.h"

#include <algorithm>
#include <utility>

namespace vemto::httpengine {

// 16 threads give 4; 3 threads give 0, raised to 1.
uint32_t BodyWorkerLimit::LimitFor(uint32_t aMaxThreads) { return std::max(aMaxThreads / 4, 1u); }

bool BodyWorkerLimit::TryHold(const Address& aAddress, uint32_t aLimit) {
  std::lock_guard<std::mutex> guard(mLock);
  uint32_t& held = mHeld[aAddress];
  if (held >= aLimit) {
    // The lookup above inserts a zero count for a new address; with a limit of 0 it must go again.
    if (!held) mHeld.erase(aAddress);
    return false;
  }
  ++held;
  return true;
}

void BodyWorkerLimit::Release(const Address& aAddress) {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mHeld.find(aAddress);
  if (found == mHeld.end()) return;
  if (--found->second == 0) mHeld.erase(found);
}

uint32_t BodyWorkerLimit::Held(const Address& aAddress) {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mHeld.find(aAddress);
  return found == mHeld.end() ? 0 : found->second;
}

BodyWorkerLimit& BodyWorkerLimit::Shared() {
  static BodyWorkerLimit limit;
  return limit;
}

bool BodyWorkerHold::Take(const BodyWorkerLimit::Address& aAddress, uint32_t aLimit) {
  // A repeated Take counts nothing more and keeps the first address.
  if (mHeld) return true;
  if (!mLimit.TryHold(aAddress, aLimit)) return false;
  mAddress = aAddress;
  mHeld = true;
  return true;
}

void BodyWorkerHold::Release() {
  // Clearing the flag here keeps the destructor from releasing a second time.
  if (!std::exchange(mHeld, false)) return;
  mLimit.Release(mAddress);
}

}  // namespace vemto::httpengine

/*
 * Counts the proxy calls in flight with one atomic number, which TryTake raises and a slot's end
 * lowers.
 */
#include "proxy/ProxyCallShare.h"

#include <algorithm>

namespace vemto::httpengine {

uint32_t ProxyCallShare::LimitFor(uint32_t aMaxThreads) { return std::max(aMaxThreads / 2, 1u); }

std::unique_ptr<ProxyCallShare::Slot> ProxyCallShare::TryTake(uint32_t aLimit) {
  uint32_t held = mInFlight.load();
  do {
    // A failed exchange reloads held, so the limit is tested again.
    if (held >= aLimit) return nullptr;
  } while (!mInFlight.compare_exchange_weak(held, held + 1));
  return std::make_unique<Slot>(*this);
}

ProxyCallShare& ProxyCallShare::Shared() {
  static ProxyCallShare share;
  return share;
}

}  // namespace vemto::httpengine

// The forwarding proxy's share of the workers. A proxy call keeps its worker
// while it waits for its target, so the calls in flight together hold at
// most half of the workers (at least one): past that a call is refused (503)
// and the other requests still find workers, whatever the targets do.
#ifndef HTTPENGINE_PROXY_PROXYCALLSHARE_H
#define HTTPENGINE_PROXY_PROXYCALLSHARE_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace vemto::httpengine {

class ProxyCallShare {
 public:
  // How many calls may be in flight with `maxThreads` workers.
  static uint32_t LimitFor(uint32_t maxThreads);

  // A place for one more call, kept until the returned slot goes; null when
  // `limit` calls are in flight already.
  class Slot;
  std::unique_ptr<Slot> TryTake(uint32_t limit);
  uint32_t InFlight() const { return mInFlight.load(); }

  // The process's one count: every listener's connections share one pool
  // of workers.
  static ProxyCallShare& Shared();

 private:
  std::atomic<uint32_t> mInFlight{0};
};

class ProxyCallShare::Slot {
 public:
  explicit Slot(ProxyCallShare& share) : mShare(share) {}
  ~Slot() { mShare.mInFlight.fetch_sub(1); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  ProxyCallShare& mShare;
};

}  // namespace vemto::httpengine

#endif

// The workers one client keeps while request bodies come in on them:
// bodies too long to be gathered before a worker is taken hold their worker
// as they trickle in, and at most a quarter of the workers may be held so by
// one client (loop/ClientAddress.h), so that one client cannot take the
// server from the others.
#ifndef HTTPENGINE_LOOP_BODYWORKERLIMIT_H
#define HTTPENGINE_LOOP_BODYWORKERLIMIT_H

#include <cstdint>
#include <map>
#include <mutex>

#include "loop/ClientAddress.h"

namespace vemto::httpengine {

class BodyWorkerLimit {
 public:
  using Address = ClientAddress;
  // How many of `maxThreads` workers one client may hold: a quarter, at
  // least one.
  static uint32_t LimitFor(uint32_t maxThreads);

  // One more worker for `address`; false when it holds `limit` already.
  bool TryHold(const Address& address, uint32_t limit);
  void Release(const Address& address);
  uint32_t Held(const Address& address);

  // The process's one table: every listener's connections share one pool
  // of workers.
  static BodyWorkerLimit& Shared();

 private:
  std::mutex mLock;
  std::map<Address, uint32_t> mHeld;  // guarded by mLock; no zero counts
};

// A request's hold of its worker for its body, given back at Release or
// when it goes.
class BodyWorkerHold {
 public:
  explicit BodyWorkerHold(BodyWorkerLimit& limit) : mLimit(limit) {}
  ~BodyWorkerHold() { Release(); }
  BodyWorkerHold(const BodyWorkerHold&) = delete;
  BodyWorkerHold& operator=(const BodyWorkerHold&) = delete;

  // True when held (already, or now).
  bool Take(const BodyWorkerLimit::Address& address, uint32_t limit);
  void Release();

 private:
  BodyWorkerLimit& mLimit;
  BodyWorkerLimit::Address mAddress{};
  bool mHeld = false;
};

}  // namespace vemto::httpengine

#endif

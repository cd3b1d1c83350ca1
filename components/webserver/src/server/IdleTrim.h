// What a burst of connections made the allocator take stays in its free
// lists once they have closed: malloc keeps the freed pages of its arenas
// resident (the sanitizer's allocator its size classes), so that hundreds
// of half-open TLS connections, each with its TLS layer and buffers, would
// leave their high-water mark behind for good. The server gives that back
// when it turns idle: once its last connection has ended and none has
// opened or ended for kQuietMs, on the main thread. A server that is never
// idle has nothing to give back; one that serves a connection now and then
// trims at most once per quiet spell.
#ifndef SERVER_IDLETRIM_H
#define SERVER_IDLETRIM_H

#include <cstdint>
#include <functional>
#include <memory>

#include "transport/nsWebserverSocketTransportCloser.h"

namespace vemto::webserver {

// Returns the allocator's free memory to the system.
void GiveBackFreeMemory();

class IdleTrim {
 public:
  // Past the longest a closed connection's descriptor, with its TLS layer,
  // waits for its peer on the closing thread.
  static constexpr uint32_t kQuietMs = (kPeerWaitSeconds + 1) * 1000;

  explicit IdleTrim(std::function<void()> giveBack = GiveBackFreeMemory,
                    uint32_t quietMs = kQuietMs);
  // A trim armed already finds nothing to do once its owner is gone.
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  // A connection opened; and one ended (the last one arms the trim). Any
  // thread.
  void Opened();
  void Ended();

  // What the owner and its armed timer share: the timer may outlive it.
  struct State;

 private:
  std::shared_ptr<State> mState;
};

}  // namespace vemto::webserver

#endif

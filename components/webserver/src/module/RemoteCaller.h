// What the remote preference rule knows of the request that carries a
// change: whether it comes from the loopback address that local-only
// listeners bind, the size of its body and the number of its calls. The HTTP engine tells them to
// the request's user context before the call runs.
#ifndef NSWEBSERVER_REMOTECALLER_H
#define NSWEBSERVER_REMOTECALLER_H

#include <cstdint>

namespace vemto::webserver {

struct RemoteCaller {
  // False for a change no request carries (a call from the device itself):
  // the rule then counts every listener as reachable.
  bool known = false;
  // From [::1], the one address local-only listeners bind.
  bool onLoopback = false;
  // The body's bytes; 0 when unknown.
  uint64_t requestSize = 0;
  // The web-service calls the request holds: more than one in a batch.
  uint32_t requestCalls = 1;
};

// The caller of the request the calling thread serves.
RemoteCaller CallerOfCurrentRequest();

}  // namespace vemto::webserver

#endif

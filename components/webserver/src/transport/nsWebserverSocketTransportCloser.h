// The end of a graceful close: after the sending side was shut down, the
// descriptor stays open until the peer answers (data, its own close or an
// error) or a wait runs out, so that the last response is not cut off by a
// reset. That wait runs on one background thread for all connections, never
// on the closing thread, which may hold the server's locks.
#ifndef NSWEBSERVERSOCKETTRANSPORTCLOSER_H
#define NSWEBSERVERSOCKETTRANSPORTCLOSER_H

#include <prinrval.h>
#include <prio.h>

namespace vemto::webserver {

// The wait for the peer after the sending side was shut down.
constexpr uint32_t kPeerWaitSeconds = 5;

// Takes ownership of `fd` and closes it once the peer answered or `wait`
// passed. Returns at once.
void CloseAfterPeer(PRFileDesc* fd, PRIntervalTime wait);

}  // namespace vemto::webserver

#endif

// The end of a graceful close: after the sending side was shut down, the
// descriptor stays open until the peer answers (data, its own close or an
// error) or a wait runs out, so that the last response is not cut off by a
// reset. That wait runs on one background thread for all connections, never
// on the closing thread, which may hold the server's locks. It waits for as
// many peers as connections may wait without a worker
// (nsWebserver::ConnectionBudget); past that, a descriptor is closed at once.
#ifndef NSWEBSERVERSOCKETTRANSPORTCLOSER_H
#define NSWEBSERVERSOCKETTRANSPORTCLOSER_H

#include <prinrval.h>
#include <prio.h>

namespace vemto::webserver {

// The wait for the peer after the sending side was shut down.
constexpr uint32_t kPeerWaitSeconds = 5;

// Takes ownership of `fd` and closes it once the peer answered or `wait`
// passed, or at once when the closer holds its budget. Returns at once.
void CloseAfterPeer(PRFileDesc* fd, PRIntervalTime wait);

// For the module's unload step, after which none of its code may run:
// closes every descriptor still waiting, joins the closing thread and frees
// what it shared. Until ResumeCloser, later descriptors are closed at once.
void ShutdownCloser();
// Graceful closes wait for their peers again (the module's load step).
void ResumeCloser();

}  // namespace vemto::webserver

#endif

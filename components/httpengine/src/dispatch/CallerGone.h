// Whether anybody still waits for a request's answer. Work done for a caller
// (an outgoing proxy call, the calls of a batch) ends once it is gone, so
// what a client can make the server do ends with the client.
#ifndef HTTPENGINE_DISPATCH_CALLERGONE_H
#define HTTPENGINE_DISPATCH_CALLERGONE_H

class nsISocketTransport;

namespace vemto::httpengine {

// True once the client closed `connection` (or ended its sending), the
// connection failed, or the server closed it (it closes every connection
// when it stops). Without a connection (no socket serves the request) the
// caller is always there. Only the thread serving the connection asks.
bool CallerGone(nsISocketTransport* connection);

}  // namespace vemto::httpengine

#endif

// The forwarding proxy: a POST to "/.admin/.proxy" makes the device send the
// request that its "x-forward-to-*" headers describe, and answers with the
// target's head (its status in X-FORWARDED-STATUS) and streamed body.
#ifndef HTTPENGINE_PROXY_FORWARDINGPROXY_H
#define HTTPENGINE_PROXY_FORWARDINGPROXY_H

#include "nscore.h"

class nsIHttpdMethodProviderData;

namespace vemto::httpengine {

// Runs on the request's worker until the target's head is in; the body is
// fetched as the response is sent.
nsresult ForwardRequest(nsIHttpdMethodProviderData* data);

}  // namespace vemto::httpengine

#endif

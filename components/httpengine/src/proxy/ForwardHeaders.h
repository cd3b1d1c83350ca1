// The checks on what a client asks the forwarding proxy to send: the
// target URL and method of its "x-forward-to-*" headers, and its wish about
// caches.
#ifndef HTTPENGINE_PROXY_FORWARDHEADERS_H
#define HTTPENGINE_PROXY_FORWARDHEADERS_H

#include <string>
#include <vector>

namespace vemto::httpengine {

// An http or https URL without control characters (an unescaped NUL would
// cut the URL short on its way to the transfer).
bool IsHttpUrl(const std::string& url);

// A method is an HTTP token: it goes into the request line as it is.
bool IsToken(const std::string& text);

// What the client asks of caches becomes a request header of the outgoing
// request.
void AddCacheControl(const std::string& asked, std::vector<std::string>* headers);

}  // namespace vemto::httpengine

#endif

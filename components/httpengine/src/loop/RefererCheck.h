// Whether a request that changes something comes from a page of this
// server: its "referer" (or "origin") must name the host and port the
// client reached.
#ifndef HTTPENGINE_LOOP_REFERERCHECK_H
#define HTTPENGINE_LOOP_REFERERCHECK_H

#include <string_view>

namespace vemto::httpengine {

// `source` is an http:// or https:// URL (a referer, or an origin without a
// path), `host` the request's "host" header. The ports must be equal (the
// scheme's default when absent) and the hosts the same text or the same
// IP address. An empty host, another scheme or a bad port fails.
bool SourceMatchesHost(std::string_view source, std::string_view host);

// Whether an "origin" value is an http(s) origin, which must then pass;
// other schemes are not checked.
bool IsWebOrigin(std::string_view origin);

// Whether an "origin" value is the opaque origin ("null") a browser sends
// for a sandboxed frame, a data: page or a redirect across sites: a page
// that cannot be told to be this server's, so foreign to a change.
bool IsOpaqueOrigin(std::string_view origin);

}  // namespace vemto::httpengine

#endif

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

// Whether an "origin" value names this server: absent (empty), or one
// http or https origin, scheme, host and port alone, that matches `host`
// as SourceMatchesHost has it. Every other value is a page that cannot be
// told to be this server's, so foreign to a change: the opaque "null" (a
// sandboxed frame, a data: page, a redirect across sites), an extension's
// or a file's page, any other scheme or spelling, several origins.
bool OriginIsOwn(std::string_view origin, std::string_view host);

}  // namespace vemto::httpengine

#endif

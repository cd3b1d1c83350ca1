// The redirect of a GET of "/" to another listener: which "host" headers
// may be copied into "Location", and the host part that is kept.
#ifndef HTTPENGINE_DISPATCH_ROOTREDIRECT_H
#define HTTPENGINE_DISPATCH_ROOTREDIRECT_H

#include "nsString.h"

namespace vemto::httpengine {

// Host syntax only: letters, digits, "." and "-", or a bracketed IPv6
// literal, each with an optional ":" and port digits. Anything else (spaces,
// quotes, "/", "@", line breaks) would let the client write the Location.
bool IsRedirectableHost(const nsACString& host);

// The host without its port; a bracketed literal keeps its brackets.
// `host` must be redirectable.
nsDependentCSubstring HostWithoutPort(const nsACString& host);

}  // namespace vemto::httpengine

#endif

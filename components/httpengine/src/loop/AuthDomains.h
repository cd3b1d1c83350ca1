// The authentication domains of a listener: path prefixes whose requests
// must be authenticated.
#ifndef HTTPENGINE_LOOP_AUTHDOMAINS_H
#define HTTPENGINE_LOOP_AUTHDOMAINS_H

#include <string_view>
#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

// "vemto.webserver.auth-domains" split at each comma, each element without
// one trailing "/": "/" becomes the empty domain, which covers every path.
// White space is kept; an empty element is the empty domain too, so a stray
// comma widens authentication, never narrows it.
std::vector<nsCString> SplitAuthDomains(std::string_view list);

// The first domain that is the whole path or a prefix of it followed by
// "/"; null when none is.
const nsCString* MatchAuthDomain(const std::vector<nsCString>& domains, std::string_view path);

}  // namespace vemto::httpengine

#endif

// The "user:password" text a Basic "authorization" value carries, read
// apart from checking it, so that the reader can be fuzzed on its own.
#ifndef HTTPENGINE_AUTH_BASICCREDENTIALS_H
#define HTTPENGINE_AUTH_BASICCREDENTIALS_H

#include "nsString.h"

namespace vemto::httpengine {

// The decoded credentials of a "Basic <Base64>" value (scheme in any case);
// false for another scheme or text that is not Base64.
bool ReadBasicCredentials(const nsACString& aValue, nsACString& aCredentials);

}  // namespace vemto::httpengine

#endif

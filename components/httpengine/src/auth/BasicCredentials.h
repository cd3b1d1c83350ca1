// The "user:password" text a Basic "authorization" value carries, read
// apart from checking it, so that the reader can be fuzzed on its own.
#ifndef HTTPENGINE_AUTH_BASICCREDENTIALS_H
#define HTTPENGINE_AUTH_BASICCREDENTIALS_H

#include "nsString.h"

namespace vemto::httpengine {

// The decoded credentials of a "Basic <Base64>" value (scheme in any case);
// false for another scheme or text that is not Base64.
bool ReadBasicCredentials(const nsACString& aValue, nsACString& aCredentials);

// The text of credentials bytes that are not UTF-8: ISO-8859-1, the
// scheme's own default, which clients still send when the challenge's
// charset="UTF-8" means nothing to them. Every byte is a character of it.
void CredentialTextFromLatin1(const nsACString& aBytes, nsAString& aText);

}  // namespace vemto::httpengine

#endif

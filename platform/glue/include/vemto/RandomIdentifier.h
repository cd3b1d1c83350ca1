// Random identifiers for sessions, one-time tokens and WebDAV lock tokens:
// 32 bytes of NSS's random generator, in standard Base64 without the
// padding, with "+" and "/" both written as "a" so that the text is safe in
// cookies, query strings and URIs. 43 ASCII letters and digits.
#ifndef VEMTO_RANDOMIDENTIFIER_H
#define VEMTO_RANDOMIDENTIFIER_H

#include <cstddef>

#include "nsStringFwd.h"
#include "nscore.h"

namespace vemto {

constexpr size_t kRandomIdentifierLength = 43;

// Appends one identifier to aText, which is not cleared first (callers pass
// a prefix such as "opaquelocktoken:", or an empty string for a bare id).
// NSS is initialised without a database when nobody did it yet. On failure
// of the generator: NS_ERROR_FAILURE, with aText unchanged.
nsresult AppendRandomIdentifier(nsACString& aText);

}  // namespace vemto

#endif

// The parameters of a Digest "authorization" value.
#ifndef HTTPENGINE_AUTH_DIGESTPARAMS_H
#define HTTPENGINE_AUTH_DIGESTPARAMS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "nsString.h"

namespace vemto::httpengine {

struct DigestParams {
  nsCString nonce, nc, algorithm, realm, qop, cnonce, opaque, uri, username, response;
};

// Whether the value names the Digest scheme (in any case).
bool IsDigestValue(const nsACString& value);

// Reads name=value and name="quoted value" pairs after "Digest"; names
// compare exactly, unknown names are skipped, a backslash in a quoted value
// makes the next character literal.
DigestParams ParseDigestParams(const nsACString& value);

// The number written as one to sixteen hexadecimal digits, in either case;
// nothing for any other text (signs, spaces, an empty text).
std::optional<uint64_t> ReadHexNumber(std::string_view text);

}  // namespace vemto::httpengine

#endif

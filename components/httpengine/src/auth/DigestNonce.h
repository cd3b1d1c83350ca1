// Digest nonces that carry what the server needs to check them, so that a
// challenge keeps nothing on the server: the time it was issued, a random
// part, and a keyed digest of both under a key drawn at each process start.
// A client flooding the listener without credentials costs a few hashes per
// request and no memory; the session is made only once credentials are
// right. The opaque value is derived from the nonce the same way.
#ifndef HTTPENGINE_AUTH_DIGESTNONCE_H
#define HTTPENGINE_AUTH_DIGESTNONCE_H

#include <cstdint>
#include <optional>

#include "nsString.h"

namespace vemto::httpengine {

class DigestNonceKey {
 public:
  // Draws the key; NS_ERROR_FAILURE when the random generator fails.
  nsresult Init();

  // A new nonce issued at `nowMicros` (wall time).
  nsresult Mint(int64_t nowMicros, nsACString& nonce) const;
  // When `nonce` was issued, if it is one of this key's; nothing for any
  // other text (another process's nonce, a forged or altered one).
  std::optional<int64_t> IssuedAt(const nsACString& nonce) const;
  // The opaque value that goes with `nonce` in its challenge.
  nsresult OpaqueOf(const nsACString& nonce, nsACString& opaque) const;

 private:
  // The keyed digest (HMAC-SHA-256) of `label` and `text`, in the URL-safe
  // Base64 alphabet without padding: 43 characters.
  nsresult Mac(const char* label, const nsACString& text, nsACString& mac) const;

  nsCString mKey;
};

}  // namespace vemto::httpengine

#endif

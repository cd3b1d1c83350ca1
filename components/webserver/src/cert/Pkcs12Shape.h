// Whether a PKCS#12 blob is whole before the PKCS#12 decoder sees it. The
// decoder keeps memory of its own when a blob ends early or an element's
// length runs past its container (it never gives that back), so a blob is
// refused unless its DER holds together: one element spanning the blob
// exactly, every constructed element's contents ending exactly where its
// length says (or at its end-of-contents), and the same within the
// octet strings that carry the authenticated safe and its plain safe
// contents. A change anywhere else (contents encrypted under the password
// included) is found by checking the blob's MAC before the decoder runs:
// these are the parts that check needs.
#ifndef WEBSERVER_CERT_PKCS12SHAPE_H
#define WEBSERVER_CERT_PKCS12SHAPE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemto::webserver {

struct Pkcs12Parts {
  // The octets the MAC is computed over; empty when the contents are signed
  // rather than carried as data.
  std::vector<uint8_t> authenticatedSafe;
  // The MAC, when the blob has one (its absence is allowed).
  bool hasMac = false;
  std::vector<uint8_t> macDigestOid;  // the OID's contents octets
  std::vector<uint8_t> macDigest;
  std::vector<uint8_t> macSalt;
  uint32_t macIterations = 1;
};

// False when the blob is not whole; `parts` may be null.
bool ReadWholePkcs12(const uint8_t* data, size_t length, Pkcs12Parts* parts);
inline bool IsWholePkcs12(const uint8_t* data, size_t length) {
  return ReadWholePkcs12(data, length, nullptr);
}

}  // namespace vemto::webserver

#endif

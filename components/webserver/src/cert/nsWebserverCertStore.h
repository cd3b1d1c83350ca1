// What the certificate service asks of the NSS database beside the
// certificate utilities: the certificates under a nickname, whether a
// certificate can serve TLS, and removing the certificates an install
// replaced.
#ifndef NSWEBSERVERCERTSTORE_H
#define NSWEBSERVERCERTSTORE_H

#include <memory>
#include <vector>

#include <cert.h>

namespace vemto::webserver {

struct CertFree {
  void operator()(CERTCertificate* cert) const { CERT_DestroyCertificate(cert); }
};
using UniqueCert = std::unique_ptr<CERTCertificate, CertFree>;

// Every certificate stored under `nickname`; none for an empty nickname.
std::vector<UniqueCert> CertsWithNickname(const char* nickname);

// True when the database holds the certificate's private key and the key is
// of a type a TLS server can use (RSA or EC).
bool HasUsablePrivateKey(CERTCertificate* cert);

// Removes each of `replaced` from the database, except `keep` itself; a
// private key goes with its certificate unless `keep` uses the same key
// (a renewed certificate keeps its key). Failures are ignored: a leftover
// certificate is harmless, the preferences no longer name it.
void RemoveReplaced(std::vector<UniqueCert>& replaced, CERTCertificate* keep);

}  // namespace vemto::webserver

#endif

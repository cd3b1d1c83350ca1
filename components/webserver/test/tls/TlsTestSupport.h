// Secure listeners on loopback with a real certificate database, and
// openssl s_client as the outside client.
#ifndef WEBSERVER_TEST_TLSTESTSUPPORT_H
#define WEBSERVER_TEST_TLSTESTSUPPORT_H

#include <cert.h>
#include <prio.h>

#include <string>
#include <vector>

#include "CertTools.h"
#include "ProfileFixture.h"
#include "cert/nsWebserverCert.h"
#include "mozilla/RefPtr.h"
#include "nsIServerSocketListener.h"
#include "nsIThread.h"
#include "transport/nsWebserverSocket.h"

namespace tlstest {

// Reads every accepted connection to its end on the delivery thread, which
// drives the server side of the handshake.
class DrainingListener final : public nsIServerSocketListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISERVERSOCKETLISTENER

 private:
  ~DrainingListener() = default;
};

struct CertFree {
  void operator()(CERTCertificate* cert) const { CERT_DestroyCertificate(cert); }
};
using UniqueCert = std::unique_ptr<CERTCertificate, CertFree>;

// One secure listening socket with its own delivery thread.
class SecureListener {
 public:
  // Binds the loopback address of `family` on a free port.
  SecureListener(CERTCertificate* cert, PRUint16 family, bool includeRoot = true);
  ~SecureListener();
  bool ok() const { return mOk; }
  int32_t port() const { return mPort; }
  PRUint16 family() const { return mFamily; }
  void Close();

 private:
  RefPtr<nsWebserverSocket> mSocket;
  nsCOMPtr<nsIThread> mDelivery;
  PRUint16 mFamily;
  int32_t mPort = 0;
  bool mOk = false;
};

// openssl s_client against the listener with extra options, stdin closed
// and a time-out against hangs.
CommandResult SClient(const SecureListener& listener, const std::string& options);

// What a handshake agreed on, in OpenSSL's names; empty when it failed.
struct Negotiated {
  std::string protocol;
  std::string cipher;
};
Negotiated NegotiatedBy(const std::string& output);
// The common name of the presented server certificate.
std::string PeerCommonName(const std::string& output);

// A PKCS#12 file holding a fresh self-signed P-256 certificate for /CN=<cn>.
std::vector<unsigned char> MakeEcPkcs12(const std::string& workDir, const std::string& cn,
                                        const std::string& password);

class TlsFixture : public ProfileFixture {
 protected:
  TlsFixture() : ProfileFixture(/* withNSS */ true) {}
  void SetUp() override;
  void TearDown() override;

  // The certificate the TLS set-up loads now.
  UniqueCert LoadCert();
  void SetDebugPref(bool on);

  RefPtr<nsWebserverCert> mCert;
};

}  // namespace tlstest

#endif

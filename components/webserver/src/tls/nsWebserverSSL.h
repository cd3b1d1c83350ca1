// The TLS side of the server: which certificate the secure listeners
// present, how their model socket is configured (every accepted connection
// copies it), the server session cache, and the reload that follows a
// certificate change. Kept apart from the server service so that each piece
// can be driven on its own.
#ifndef NSWEBSERVERSSL_H
#define NSWEBSERVERSSL_H

#include <cert.h>
#include <prio.h>

#include <cstdint>
#include <functional>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nscore.h"

class nsWebserverCert;

namespace vemto::webserver {

// Cipher suites (IANA values) turned on for TLS 1.2, by the key of the
// server certificate. Nothing broken is in them (no RC4, export or single
// DES), and they are the same in debug mode: debugging only adds logging.
extern const uint16_t kRSASuites[14];
extern const uint16_t kECSuites[4];
// TLS 1.3 suites do not depend on the certificate's key.
extern const uint16_t kTLS13Suites[3];

// Lowest protocol a listener accepts: earlier versions have no safe suite.
constexpr uint16_t kMinimumTlsVersion = 0x0303;  // TLS 1.2

// The server session cache: entries, and lifetimes (seconds) of SSL 2 and of
// SSL 3 / TLS session IDs; kept inside the process.
constexpr int kSessionCacheEntries = 512;
constexpr uint32_t kSSL2SessionTimeout = 300;
constexpr uint32_t kSSL3SessionTimeout = 300;

constexpr const char* kTlsDebugPref = "vemto.webserver.debug-ssl";

// Loads the server certificate under the nickname the certificate service
// reports. A certificate that is missing, whose key a listener cannot use or
// whose private key the database lacks (a chain's CA) is replaced by a
// regenerated internal one: the switch goes back to the internal
// certificate, and an unusable external one is dropped (a certificate
// without its private key is kept: it may be another's chain). `*aCert`
// receives a new reference.
nsresult LoadServerCert(nsWebserverCert* aCertService, nsILog4Logger* aLogger,
                        CERTCertificate** aCert);

// True when the key of `aCert` can serve a listener: RSA, or EC on a named
// curve.
bool HasUsableKey(CERTCertificate* aCert);

// Whether the database holds the private key of `aCert`.
bool HasPrivateKey(CERTCertificate* aCert);

// Whether `aCert` can serve a listener: a usable key whose private half the
// database holds, proven by a handshake with it (tls/HandshakeProbe.h).
bool CanServe(CERTCertificate* aCert);

// Whether the database holds a certificate under `aNickname` that can serve
// a listener.
bool NicknameCanServe(const char* aNickname);

// Configures a freshly imported TLS model descriptor for `aCert` (settings,
// protocols, suites, certificate chain and key). NS_ERROR_FAILURE when any
// essential step fails.
nsresult ConfigureTlsModel(PRFileDesc* aModel, CERTCertificate* aCert, bool aIncludeRoot);

// The bool preference kTlsDebugPref; false when it cannot be read.
bool TlsDebugEnabled();

// Whether models built from now on offer session tickets: true until the
// first reload (tickets sealed before a certificate change would resume
// sessions of the old certificate).
bool SessionTicketsEnabled();
void DisableSessionTickets();

// Makes sure the process has a server session cache (a server handshake
// fails without one); configures it once when nobody has.
void EnsureServerSessionCache();
// Drops every cached session and configures a fresh cache. Only while no
// TLS connection exists: the cache is freed under live connections.
void ResetServerSessionCache();
// Frees the cache for an orderly exit: NSS cannot shut down while it exists.
// The next secure listener configures a new one.
void ShutdownServerSessionCache();

// What a reload asks of the server.
struct TlsReloadSteps {
  std::function<bool()> isStarted;
  std::function<void()> stopAll;     // listeners and connections closed
  std::function<void()> forgetCert;  // the loaded certificate dropped
  std::function<void()> loadCert;    // the certificate loaded again
  std::function<nsresult()> start;
  // After a start that failed (its result): the server starts again later,
  // as a listener that could not open is opened again.
  std::function<void(nsresult)> startAgainLater;
};
// The reload itself, on the main thread.
void ReloadTlsNow(const TlsReloadSteps& aSteps);

// Runs `aAgain` later on the main thread, and only while `aOwner` (which
// must support weak references) is still alive then. The result is the
// dispatch's.
nsresult PostToMainThread(nsISupports* aOwner, std::function<void()> aAgain);

// The server's reload as the certificate service calls it
// (nsWebserverCert::SetServerReloadFunction): `aServer` is the server
// service; anything else is ignored.
nsresult ReloadServer(nsISupports* aServer);

}  // namespace vemto::webserver

#endif

// The settings every TLS connection of a secure listener starts from.
#include <keyhi.h>
#include <pk11pub.h>
#include <ssl.h>
#include <sslerr.h>
#include <sslproto.h>

#include "Log4Sequence.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "tls/nsWebserverSSL.h"

namespace vemto::webserver {

// Suites for protocols before TLS 1.3 when the certificate holds an RSA key: ECDHE first, then
// DHE, then plain RSA key exchange. The order sets no preference, since EnableSuites merely
// switches each entry on.
const uint16_t kRSASuites[14] = {
    TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA,    TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256, TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA,
    TLS_DHE_RSA_WITH_AES_256_CBC_SHA256,   TLS_DHE_RSA_WITH_AES_256_CBC_SHA,
    TLS_DHE_RSA_WITH_AES_128_GCM_SHA256,   TLS_DHE_RSA_WITH_AES_128_CBC_SHA256,
    TLS_DHE_RSA_WITH_AES_128_CBC_SHA,      TLS_RSA_WITH_AES_256_CBC_SHA256,
    TLS_RSA_WITH_AES_256_CBC_SHA,          TLS_RSA_WITH_AES_128_GCM_SHA256,
    TLS_RSA_WITH_AES_128_CBC_SHA256,       TLS_RSA_WITH_AES_128_CBC_SHA,
};

// The counterpart for an EC key, which can sign for the ECDSA suites but not for those above.
const uint16_t kECSuites[4] = {
    TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA,
    TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256,
    TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA,
};

// TLS 1.3 suites don't name a certificate key type, so they go with either table.
const uint16_t kTLS13Suites[3] = {
    TLS_AES_128_GCM_SHA256,
    TLS_AES_256_GCM_SHA384,
    TLS_CHACHA20_POLY1305_SHA256,
};

namespace {

// The host's preference service.
const nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

// N is deduced from the array, so a table may grow or shrink without a change here.
template <size_t N>
void EnableSuites(PRFileDesc* model, const uint16_t (&suites)[N]) {
  // A suite this NSS lacks is simply not offered.
  for (uint16_t suite : suites) SSL_CipherPrefSet(model, suite, PR_TRUE);
}

// Debug mode: each completed handshake says what it agreed on.
void LogHandshake(PRFileDesc* fd, void*) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  SSLChannelInfo info;
  if (SSL_GetChannelInfo(fd, &info, sizeof info) != SECSuccess) return;
  // Both values print as the protocol numbers them: TLS 1.3 with TLS_AES_128_GCM_SHA256 reads
  // 0x0304 and 0x1301.
  LOG4_INFO(logger, "TLS handshake: protocol 0x%04x, cipher suite 0x%04x",
            unsigned(info.protocolVersion), unsigned(info.cipherSuite));
}

}  // namespace

// A missing preference service or an unset preference counts as off.
bool TlsDebugEnabled() {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID);
  bool debug = false;
  if (!prefs || NS_FAILED(prefs->GetBoolPref(kTlsDebugPref, &debug))) return false;
  return debug;
}

// Turns a bare NSS descriptor into the template that accepted connections are imported from. A
// failure at any step returns with the model partly configured and still open, so the caller keeps
// ownership and must not serve from it. aCert is only borrowed.
nsresult ConfigureTlsModel(PRFileDesc* aModel, CERTCertificate* aCert, bool aIncludeRoot) {
  NS_ENSURE_TRUE(aModel, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(aCert != nullptr, NS_ERROR_FAILURE);
  // A handshake fails outright without a server session cache.
  EnsureServerSessionCache();

  SECStatus s = SSL_OptionSet(aModel, SSL_SECURITY, PR_TRUE);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);

  const bool debug = TlsDebugEnabled();
  SSLVersionRange range;
  s = SSL_VersionRangeGetSupported(ssl_variant_stream, &range);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  // Refusing the old protocols is essential, so a refused range is a failure.
  if (range.min < kMinimumTlsVersion) range.min = kMinimumTlsVersion;
  // Raising the minimum can turn the range upside down when NSS supports nothing that new. With a
  // minimum of 0x0303, a supported 0x0301 to 0x0304 becomes 0x0303 to 0x0304, while 0x0301 to
  // 0x0302 fails here.
  NS_ENSURE_TRUE(range.max >= range.min, NS_ERROR_FAILURE);
  s = SSL_VersionRangeSet(aModel, &range);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);

  s = SSL_OptionSet(aModel, SSL_HANDSHAKE_AS_SERVER, PR_TRUE);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  s = SSL_OptionSet(aModel, SSL_ENABLE_DEFLATE, PR_FALSE);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  s = SSL_OptionSet(aModel, SSL_REQUEST_CERTIFICATE, PR_FALSE);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  s = SSL_OptionSet(aModel, SSL_REQUIRE_CERTIFICATE, SSL_REQUIRE_NEVER);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  s = SSL_OptionSet(aModel, SSL_ENABLE_RENEGOTIATION, SSL_RENEGOTIATE_NEVER);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  // Read anew for each model: after ReloadTlsNow has disabled tickets, models configured later
  // offer none.
  s = SSL_OptionSet(aModel, SSL_ENABLE_SESSION_TICKETS, SessionTicketsEnabled());
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);

  // Only the suites below: whatever NSS enables by default is off first.
  for (uint16_t i = 0; i < SSL_NumImplementedCiphers; ++i) {
    SSL_CipherPrefSet(aModel, SSL_ImplementedCiphers[i], PR_FALSE);
  }
  SECKEYPublicKey* publicKey = CERT_ExtractPublicKey(aCert);
  NS_ENSURE_TRUE(publicKey, NS_ERROR_FAILURE);
  // The type is copied out because the key is destroyed on the next line, before the branches use
  // it.
  const KeyType keyType = publicKey->keyType;
  SECKEY_DestroyPublicKey(publicKey);
  if (keyType == rsaKey) {
    EnableSuites(aModel, kRSASuites);
    // NSS servers leave the DHE suites of the list unused unless told.
    SSL_OptionSet(aModel, SSL_ENABLE_SERVER_DHE, PR_TRUE);
  } else if (keyType == ecKey) {
    EnableSuites(aModel, kECSuites);
  } else {
    // A key that is neither kind, an RSA-PSS one for example, has no table and is refused.
    return NS_ERROR_FAILURE;
  }
  EnableSuites(aModel, kTLS13Suites);

  if (debug) {
    // Set on the model, the callback passes to the connections imported from it.
    SSL_HandshakeCallback(aModel, LogHandshake, nullptr);
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_INFO(logger, "TLS model: protocols 0x%04x to 0x%04x, %s key", unsigned(range.min),
              unsigned(range.max), keyType == rsaKey ? "RSA" : "EC");
  }

  // From here on the chain, and soon the key, must be released by hand, so no early return may
  // come before both are destroyed.
  CERTCertificateList* certChain =
      CERT_CertChainFromCert(aCert, certUsageSSLServer, aIncludeRoot ? PR_TRUE : PR_FALSE);
  NS_ENSURE_TRUE(certChain, NS_ERROR_FAILURE);
  SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(aCert, nullptr);
  SSLExtraServerCertData extra = {};
  extra.authType = ssl_auth_null;  // taken from the certificate
  extra.certChain = certChain;
  // A missing private key becomes an ordinary failure, which lets the cleanup below run before it
  // is reported.
  s = key ? SSL_ConfigServerCert(aModel, aCert, key, &extra, sizeof extra) : SECFailure;
  if (key) SECKEY_DestroyPrivateKey(key);
  CERT_DestroyCertificateList(certChain);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  return NS_OK;
}

}  // namespace vemto::webserver

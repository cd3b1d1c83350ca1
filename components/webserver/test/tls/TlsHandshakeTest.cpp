// What an outside client can negotiate with a secure listener.
#include <gtest/gtest.h>

#include <string>

#include <ssl.h>
#include <sslproto.h>

#include <set>

#include "TlsTestSupport.h"
#include "mozilla/RefPtr.h"
#include "tls/nsWebserverSSL.h"

namespace tlstest {
namespace {

// One client attempt and its expected outcome. An empty protocol decides alone: the cipher column
// is then not looked at.
struct HandshakeCase {
  const char* what;
  std::string options;   // s_client options
  std::string protocol;  // expected protocol, empty: the handshake must fail
  std::string cipher;    // expected cipher (OpenSSL name), empty: any
};

// Runs s_client once per row and compares its parsed output. The checks are EXPECTs, so one bad
// row is reported under its own trace and the remaining rows still run.
void ExpectHandshakes(const SecureListener& listener, const HandshakeCase* cases, size_t count,
                      const std::string& commonName) {
  for (size_t i = 0; i < count; ++i) {
    const HandshakeCase& c = cases[i];
    SCOPED_TRACE(c.what);
    CommandResult result = SClient(listener, c.options);
    auto [protocol, cipher] = NegotiatedBy(result.output);
    // NegotiatedBy gives two empty strings when nothing was agreed, so a handshake that wrongly
    // succeeds shows up here with its cipher. The checks on the peer's name and on client
    // certificates apply to completed handshakes only.
    if (c.protocol.empty()) {
      EXPECT_EQ("", cipher) << result.output;
      continue;
    }
    EXPECT_EQ(c.protocol, protocol) << result.output;
    if (!c.cipher.empty()) {
      EXPECT_EQ(c.cipher, cipher) << result.output;
    }
    EXPECT_EQ(commonName, PeerCommonName(result.output)) << result.output;
    // The server never asks the client for a certificate.
    EXPECT_NE(std::string::npos, result.output.find("No client certificate CA names sent"))
        << result.output;
  }
}

// With the internal (RSA) certificate: TLS 1.3 and 1.2 only, and for 1.2
// only the suites of the RSA list. Old protocols are offered by the client
// at its lowest security level, so a refusal is the server's.
const HandshakeCase kRsaCases[] = {
    {"default: TLS 1.3", "", "TLSv1.3", ""},
    {"TLS 1.3, ChaCha20", "-ciphersuites TLS_CHACHA20_POLY1305_SHA256", "TLSv1.3",
     "TLS_CHACHA20_POLY1305_SHA256"},
    {"TLS 1.2", "-tls1_2", "TLSv1.2", ""},
    {"TLS 1.2, ECDHE-RSA CBC", "-tls1_2 -cipher ECDHE-RSA-AES256-SHA", "TLSv1.2",
     "ECDHE-RSA-AES256-SHA"},
    {"TLS 1.2, DHE-RSA GCM", "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", "TLSv1.2",
     "DHE-RSA-AES128-GCM-SHA256"},
    {"TLS 1.2, static RSA", "-tls1_2 -cipher AES128-SHA", "TLSv1.2", "AES128-SHA"},
    {"TLS 1.2, a suite not in the list", "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", "", ""},
    {"TLS 1.2, an EC suite", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", "", ""},
    {"TLS 1.1", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", "", ""},
    {"TLS 1.0", "-tls1 -cipher DEFAULT@SECLEVEL=0", "", ""},
};

class TlsHandshakeTest : public TlsFixture {};

// The model's own settings, which every accepted connection copies: exactly
// the listed suites, TLS 1.2 and up, no client certificate, no renegotiation.
TEST_F(TlsHandshakeTest, TheModelOffersExactlyTheListedSuitesAndNothingElse) {
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  // With no model of its own, this socket starts from the library's defaults, and
  // ConfigureTlsModel has to change whatever differs. It is never connected; the test only reads
  // its settings back. The TLS layer sits on top of the TCP socket, so the one PR_Close at the end
  // closes both.
  PRFileDesc* model = SSL_ImportFD(nullptr, PR_NewTCPSocket());
  ASSERT_TRUE(model);
  ASSERT_EQ(NS_OK, vemto::webserver::ConfigureTlsModel(model, cert.get(), true));

  // The TLS 1.2 and TLS 1.3 lists are merged into one set, because NSS keeps the on/off switches
  // of both in the same table. Order is not compared.
  std::set<uint16_t> expected(std::begin(vemto::webserver::kRSASuites),
                              std::end(vemto::webserver::kRSASuites));
  expected.insert(std::begin(vemto::webserver::kTLS13Suites),
                  std::end(vemto::webserver::kTLS13Suites));
  std::set<uint16_t> enabled;
  // Walks every suite NSS implements, not just the expected ones, so a suite left on by default
  // fails the comparison as surely as a missing one.
  for (uint16_t i = 0; i < SSL_NumImplementedCiphers; ++i) {
    PRBool on = PR_FALSE;
    ASSERT_EQ(SECSuccess, SSL_CipherPrefGet(model, SSL_ImplementedCiphers[i], &on));
    if (on) enabled.insert(SSL_ImplementedCiphers[i]);
  }
  EXPECT_EQ(expected, enabled);

  SSLVersionRange range{};
  ASSERT_EQ(SECSuccess, SSL_VersionRangeGet(model, &range));
  EXPECT_EQ(SSL_LIBRARY_VERSION_TLS_1_2, range.min);
  EXPECT_EQ(SSL_LIBRARY_VERSION_TLS_1_3, range.max);

  // The last row's value is read at run time, since a reload turns session tickets off. The row
  // therefore holds whether or not a reload has already run in this process.
  struct OptionCase {
    const char* what;
    PRInt32 option;
    PRIntn value;
  };
  const OptionCase options[] = {
      {"server side", SSL_HANDSHAKE_AS_SERVER, PR_TRUE},
      {"no client certificate asked", SSL_REQUEST_CERTIFICATE, PR_FALSE},
      {"no client certificate required", SSL_REQUIRE_CERTIFICATE, SSL_REQUIRE_NEVER},
      {"renegotiation off", SSL_ENABLE_RENEGOTIATION, SSL_RENEGOTIATE_NEVER},
      {"tickets until the first reload", SSL_ENABLE_SESSION_TICKETS,
       vemto::webserver::SessionTicketsEnabled()},
  };
  for (const OptionCase& c : options) {
    SCOPED_TRACE(c.what);
    // No row expects -1, so a value that was never written cannot pass.
    PRIntn value = -1;
    ASSERT_EQ(SECSuccess, SSL_OptionGet(model, c.option, &value));
    EXPECT_EQ(c.value, value);
  }
  PR_Close(model);
}

TEST_F(TlsHandshakeTest, TheInternalCertificateServesTls13And12WithTheRsaList) {
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  // The listener lives for one pass only: its socket is closed and its thread shut down before the
  // other family starts. The casts give both entries one type, which the braced list needs.
  for (PRUint16 family : {PRUint16(PR_AF_INET6), PRUint16(PR_AF_INET)}) {
    SCOPED_TRACE(family == PR_AF_INET6 ? "[::1]" : "127.0.0.1");
    SecureListener listener(cert.get(), family);
    ASSERT_TRUE(listener.ok());
    ExpectHandshakes(listener, kRsaCases, std::size(kRsaCases), "tarsilo");
  }
}

// Debugging the listener must not weaken it.
TEST_F(TlsHandshakeTest, DebugModeKeepsProtocolsAndSuites) {
  // Set before the certificate is loaded and the listener is built, so both steps run with
  // debugging on.
  SetDebugPref(true);
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  SecureListener listener(cert.get(), PR_AF_INET6);
  ASSERT_TRUE(listener.ok());
  // A sample of the larger RSA table: one success for each allowed protocol, then an old protocol
  // and an old cipher that must still be refused.
  const HandshakeCase cases[] = {
      {"default: TLS 1.3", "", "TLSv1.3", ""},
      {"TLS 1.2", "-tls1_2 -cipher AES128-SHA", "TLSv1.2", "AES128-SHA"},
      {"TLS 1.1", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", "", ""},
      {"RC4", "-tls1_2 -cipher RC4-SHA@SECLEVEL=0", "", ""},
  };
  ExpectHandshakes(listener, cases, std::size(cases), "tarsilo");
}

TEST_F(TlsHandshakeTest, AnEcCertificateServesTheEcList) {
  std::vector<unsigned char> blob = MakeEcPkcs12(mTemp, "ec-server", "pw");
  ASSERT_FALSE(blob.empty());
  // After the install LoadCert returns this certificate instead of the internal one, so the peer
  // name expected below is "ec-server".
  ASSERT_EQ(NS_OK, mCert->InstallExternal(uint32_t(blob.size()), blob.data(), "pw"_ns, false));
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  SecureListener listener(cert.get(), PR_AF_INET6, /* includeRoot */ false);
  ASSERT_TRUE(listener.ok());
  // The two refusals have different causes. ECDHE-RSA needs an RSA key, which this certificate
  // lacks; ECDHE-ECDSA-AES256-GCM-SHA384 would suit the key and is refused because the list omits
  // it. TLS 1.3 suites do not depend on the key type, so the default row equals that of the RSA
  // table.
  const HandshakeCase cases[] = {
      {"default: TLS 1.3", "", "TLSv1.3", ""},
      {"TLS 1.2", "-tls1_2", "TLSv1.2", ""},
      {"TLS 1.2, ECDHE-ECDSA CBC", "-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA", "TLSv1.2",
       "ECDHE-ECDSA-AES256-SHA"},
      {"TLS 1.2, ECDHE-ECDSA GCM", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2, an RSA suite", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "", ""},
      {"TLS 1.2, an EC suite not in the list", "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", "",
       ""},
  };
  ExpectHandshakes(listener, cases, std::size(cases), "ec-server");
}

}  // namespace
}  // namespace tlstest

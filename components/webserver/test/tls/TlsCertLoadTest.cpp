/*
 * Checks which certificate LoadServerCert hands out for different states of the certificate
 * database and of the external-certificate preferences. Each test starts from the fixture's own
 * profile and database, changes one of them, loads through mCert, and then compares the common
 * name, the stored nickname and the external switch. The fallback tests also put the loaded
 * certificate behind a listener and read it back with s_client, so they cover what a client is
 * really shown.
 */
#include <gtest/gtest.h>

#include <pk11pub.h>

#include "Log4Sequence.h"
#include "TlsTestSupport.h"
#include "tls/nsWebserverSSL.h"

namespace tlstest {
namespace {

class TlsCertLoadTest : public TlsFixture {
 protected:
  // Uses EXPECT because gtest's ASSERT macros return without a value and so fit only void
  // functions.
  std::string Nickname() {
    nsAutoCString nickname;
    EXPECT_EQ(NS_OK, mCert->GetNickname(nickname));
    return nickname.get();
  }
  // A fresh certificate service that believes an external certificate
  // named `nickname` is in use.
  void PretendExternal(const char* nickname) {
    // Both preferences are written before the new service is created and initialised, and the
    // final assertion proves that Init picked the nickname up from them.
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(nsWebserverCert::kExternalNamePref, nickname));
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(nsWebserverCert::kExternalEnabledPref, true));
    mCert = new nsWebserverCert();
    ASSERT_EQ(NS_OK, mCert->Init());
    ASSERT_EQ(nickname, Nickname());
  }
  std::string CommonName(CERTCertificate* cert) {
    // The name is a copy that the caller must free. A subject without a common name gives null,
    // which becomes "" so that the comparison fails instead of the string's construction.
    char* cn = CERT_GetCommonName(&cert->subject);
    std::string result = cn ? cn : "";
    PORT_Free(cn);
    return result;
  }
};

TEST_F(TlsCertLoadTest, AnEmptyDatabaseGetsTheInternalCertificateOnceAndKeepsIt) {
  UniqueCert first = LoadCert();
  ASSERT_TRUE(first);
  EXPECT_EQ("tarsilo", CommonName(first.get()));
  UniqueCert again = LoadCert();
  ASSERT_TRUE(again);
  // The common name would also match a newly made certificate, so the encoded certificates
  // themselves are compared.
  EXPECT_TRUE(CERT_CompareCerts(first.get(), again.get())) << "an existing one is reused";
}

TEST_F(TlsCertLoadTest, AMissingExternalCertificateFallsBackToANewInternalOne) {
  PretendExternal("gone-away");
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  EXPECT_EQ("tarsilo", CommonName(cert.get()));
  EXPECT_EQ("tarsilo", Nickname());
  // Starts as true, so a getter that leaves it untouched fails the check below.
  bool external = true;
  ASSERT_EQ(NS_OK, mCert->GetExternalEnabled(&external));
  EXPECT_FALSE(external);
  SecureListener listener(cert.get(), PR_AF_INET6);
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ("tarsilo", PeerCommonName(SClient(listener, "").output));
}

// A certificate the database holds without its private key (a chain's CA,
// imported with its leaf) cannot serve: the listener gets the internal
// one, the switch goes back to it, and the certificate stays for its chain.
TEST_F(TlsCertLoadTest, AnExternalCertificateWithoutItsPrivateKeyFallsBackToTheInternalOne) {
  const std::string der = mTemp + "/ca.der";
  // The private key goes to ca.key, which is never imported; only the DER certificate reaches the
  // database.
  ASSERT_EQ(0, RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=ca -days 2 "
                          "-keyout " +
                          ShellQuote(mTemp + "/ca.key") + " -outform DER -out " + ShellQuote(der))
                   .status);
  std::string bytes = ReadWholeFile(der);
  ASSERT_FALSE(bytes.empty());
  // The item only points into `bytes`, which must stay alive and unchanged until the import has
  // returned. CK_INVALID_HANDLE tells NSS that no private key comes with the certificate.
  SECItem item = {siBuffer, reinterpret_cast<unsigned char*>(bytes.data()), unsigned(bytes.size())};
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  ASSERT_EQ(SECSuccess, PK11_ImportDERCert(slot, &item, CK_INVALID_HANDLE,
                                           const_cast<char*>("the ca"), PR_FALSE));
  PK11_FreeSlot(slot);
  // Two different refusals: a certificate that is present but has no key, and a nickname that
  // belongs to no certificate.
  EXPECT_FALSE(vemto::webserver::NicknameCanServe("the ca"));
  EXPECT_FALSE(vemto::webserver::NicknameCanServe("nothing"));

  PretendExternal("the ca");
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  EXPECT_EQ("tarsilo", CommonName(cert.get()));
  EXPECT_EQ("tarsilo", Nickname());
  EXPECT_TRUE(vemto::webserver::NicknameCanServe("tarsilo"));
  bool external = true;
  ASSERT_EQ(NS_OK, mCert->GetExternalEnabled(&external));
  EXPECT_FALSE(external);
  UniqueCert kept(PK11_FindCertFromNickname("the ca", nullptr));
  EXPECT_TRUE(kept) << "the CA stays in the database";
  SecureListener listener(cert.get(), PR_AF_INET6);
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ("tarsilo", PeerCommonName(SClient(listener, "").output));
}

TEST_F(TlsCertLoadTest, AMissingExternalCertificateIsNamedInTheLog) {
  LoadLoggingServiceAlone();
  // A skip or fatal failure inside a helper returns only from that helper, so the test has to look
  // for it and leave by itself.
  if (IsSkipped() || HasFatalFailure()) return;
  PretendExternal("gone-away");

  // Both streams are captured, so the check does not depend on which of them the logger writes to.
  // Capturing has to begin before the load that is expected to log.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  CERTCertificate* cert = nullptr;
  // Called directly because LoadCert passes no logger, and this test needs one to see the message.
  nsresult rv =
      vemto::webserver::LoadServerCert(mCert, vemto::logservice::GetLogger("webserver"), &cert);
  fflush(nullptr);
  std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  UniqueCert owned(cert);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_TRUE(owned);
  EXPECT_NE(std::string::npos, log.find("Can't find external certificate: gone-away")) << log;
}

}  // namespace
}  // namespace tlstest

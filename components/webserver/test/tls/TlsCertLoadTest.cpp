#include <gtest/gtest.h>

#include "Log4Sequence.h"
#include "TlsTestSupport.h"
#include "tls/nsWebserverSSL.h"

namespace tlstest {
namespace {

class TlsCertLoadTest : public TlsFixture {
 protected:
  std::string Nickname() {
    nsAutoCString nickname;
    EXPECT_EQ(NS_OK, mCert->GetNickname(nickname));
    return nickname.get();
  }
  // A fresh certificate service that believes an external certificate
  // named `nickname` is in use.
  void PretendExternal(const char* nickname) {
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(nsWebserverCert::kExternalNamePref, nickname));
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(nsWebserverCert::kExternalEnabledPref, true));
    mCert = new nsWebserverCert();
    ASSERT_EQ(NS_OK, mCert->Init());
    ASSERT_EQ(nickname, Nickname());
  }
  std::string CommonName(CERTCertificate* cert) {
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
  EXPECT_TRUE(CERT_CompareCerts(first.get(), again.get())) << "an existing one is reused";
}

TEST_F(TlsCertLoadTest, AMissingExternalCertificateFallsBackToANewInternalOne) {
  PretendExternal("gone-away");
  UniqueCert cert = LoadCert();
  ASSERT_TRUE(cert);
  EXPECT_EQ("tarsilo", CommonName(cert.get()));
  EXPECT_EQ("tarsilo", Nickname());
  bool external = true;
  ASSERT_EQ(NS_OK, mCert->GetExternalEnabled(&external));
  EXPECT_FALSE(external);
  SecureListener listener(cert.get(), PR_AF_INET6);
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ("tarsilo", PeerCommonName(SClient(listener, "").output));
}

TEST_F(TlsCertLoadTest, AMissingExternalCertificateIsNamedInTheLog) {
  LoadLoggingServiceAlone();
  if (IsSkipped() || HasFatalFailure()) return;
  PretendExternal("gone-away");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  CERTCertificate* cert = nullptr;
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

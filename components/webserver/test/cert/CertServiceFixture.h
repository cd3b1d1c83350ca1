// The certificate service over a fresh NSS database in a temporary profile.
#ifndef WEBSERVER_TEST_CERTSERVICEFIXTURE_H
#define WEBSERVER_TEST_CERTSERVICEFIXTURE_H

#include <string>

#include "CertTools.h"
#include "ProfileFixture.h"
#include "cert/nsWebserverCert.h"
#include "mozilla/RefPtr.h"
#include "nsIPropertyBag2.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "tls/nsWebserverSSL.h"
#include "vemto/SystemManagerTesting.h"

class CertServiceFixture : public ProfileFixture {
 protected:
  CertServiceFixture() : ProfileFixture(/* withNSS */ true) {}

  void SetUp() override {
    std::string missing = MissingCertTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (libnss3-tools, openssl)";
    ProfileFixture::SetUp();
    // Certificates name the adapters' addresses: without adapters they name
    // only the loopback addresses, whatever machine runs the tests.
    ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({}));
    mCert = new nsWebserverCert();
    ASSERT_EQ(NS_OK, mCert->Init());
  }
  void TearDown() override {
    mCert = nullptr;
    vemto::RestoreSystemAdapters();
    // An install proves a certificate in a handshake, which sets up the
    // server session cache: gone before NSS is, as the host has it.
    vemto::webserver::ShutdownServerSessionCache();
    if (!mTemp.empty()) ProfileFixture::TearDown();
  }

  std::string Nickname() {
    nsAutoCString nickname;
    EXPECT_EQ(NS_OK, mCert->GetNickname(nickname));
    return nickname.get();
  }
  bool ExternalEnabled() {
    bool enabled = false;
    EXPECT_EQ(NS_OK, mCert->GetExternalEnabled(&enabled));
    return enabled;
  }
  std::string CharPref(const char* name) {
    char* value = nullptr;
    if (NS_FAILED(mPrefs->GetCharPref(name, &value))) return "<unset>";
    std::string result = value;
    NS_Free(value);
    return result;
  }
  bool BoolPref(const char* name) {
    bool value = false;
    EXPECT_EQ(NS_OK, mPrefs->GetBoolPref(name, &value));
    return value;
  }
  std::vector<std::string> ListedNicknames() {
    std::vector<std::string> names;
    for (const auto& cert : ListCertificates(mProfile)) names.push_back(cert.nickname);
    return names;
  }
  std::string BagText(nsIPropertyBag* bag, const char* key) {
    nsCOMPtr<nsIPropertyBag2> typed = do_QueryInterface(bag);
    nsAutoCString value;
    if (!typed || NS_FAILED(typed->GetPropertyAsAUTF8String(NS_ConvertASCIItoUTF16(key), value)))
      return "<missing>";
    return value.get();
  }
  nsresult InstallDefaultInternal() {
    return mCert->InstallInternal(0, 0, 0, 0, 0, nullptr, false);
  }

  RefPtr<nsWebserverCert> mCert;
};

#endif

// The preference service of remote callers: secret values never come out,
// the logging configuration path cannot be set, everything else passes.
#include <algorithm>
#include <string>
#include <vector>

#include "NetserverModuleFixture.h"
#include "module/nsWebserverSecretPrefs.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"

namespace {

TEST(SecretPrefNames, SecretKeysAreKnownByNameAndByPattern) {
  const struct {
    const char* name;
    bool secret;
  } kRows[] = {
      {"vemto.webserver.password", true},
      {"VEMTO.WEBSERVER.PASSWORD", true},
      {"vemto.webserver.password-crypted", false},  // only says how the password is stored
      {"vemto.webserver.username", false},
      {"vemto.network.proxy.http_password", true},
      {"vemto.vorndell.ssl.certificate.external.password", true},
      {"vemto.vorndell.ssl.certificate.external.name", false},
      {"vemto.vorndell.ssl.certificate.external.enabled", false},
      {"vemto.wifi.passphrase", true},
      {"vemto.wifi.wpa-psk", true},
      {"vemto.wifi.psk", true},
      {"vemto.sim.pin", true},
      {"vemto.sim.pin-code", true},
      {"vemto.sim.puk_pin", true},
      {"vemto.tls.private-key", true},
      {"vemto.tls.key", true},
      {"vemto.cloud.api-secret", true},
      {"vemto.ftp.passwd", true},
      {"vemto.ui.hotkey", false},
      {"vemto.player.spin", false},
      {"vemto.tls.key-size", false},
      {"vemto.keyboard.layout", false},
      {"vemto.log.conf-file", false},
  };
  for (const auto& row : kRows)
    EXPECT_EQ(row.secret, vemto::webserver::IsSecretPref(row.name)) << row.name;
  EXPECT_TRUE(vemto::webserver::IsRemotelyUnsettablePref("vemto.log.conf-file"));
  EXPECT_FALSE(vemto::webserver::IsRemotelyUnsettablePref("vemto.log.level"));
}

class RemotePrefsTest : public NetserverModuleFixture {
 protected:
  void SetUp() override {
    NetserverModuleFixture::SetUp();
    if (HasFatalFailure()) return;
    mRemote = do_GetService("@vemto/webserver/remoteprefs;1");
    ASSERT_TRUE(mRemote);
  }
  void TearDown() override {
    mRemote = nullptr;
    NetserverModuleFixture::TearDown();
  }

  std::vector<std::string> ChildList(nsIPrefBranch* aBranch, const char* aStart) {
    uint32_t count = 0;
    char** names = nullptr;
    std::vector<std::string> result;
    if (NS_FAILED(aBranch->GetChildList(aStart, &count, &names))) return result;
    for (uint32_t i = 0; i < count; ++i) result.emplace_back(names[i]);
    NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
    return result;
  }

  nsCOMPtr<nsIPrefBranch> mRemote;
};

struct SecretRow {
  const char* name;
  int32_t type;
};
const SecretRow kSecrets[] = {
    {"vemto.webserver.password", nsIPrefBranch::PREF_STRING},
    {"vemto.network.proxy.ssl_password", nsIPrefBranch::PREF_STRING},
    {"vemto.vorndell.ssl.certificate.external.password", nsIPrefBranch::PREF_STRING},
    {"vemto.sim.pin", nsIPrefBranch::PREF_INT},
    {"vemto.wifi.wpa-psk", nsIPrefBranch::PREF_STRING},
    {"vemto.feature.key", nsIPrefBranch::PREF_BOOL},
};

void SetPref(nsIPrefBranch* aPrefs, const SecretRow& aRow) {
  switch (aRow.type) {
    case nsIPrefBranch::PREF_STRING:
      ASSERT_EQ(NS_OK, aPrefs->SetCharPref(aRow.name, "s3cret"));
      break;
    case nsIPrefBranch::PREF_INT:
      ASSERT_EQ(NS_OK, aPrefs->SetIntPref(aRow.name, 1234));
      break;
    default:
      ASSERT_EQ(NS_OK, aPrefs->SetBoolPref(aRow.name, true));
      break;
  }
}

TEST_F(RemotePrefsTest, SecretValuesAreNeverAnswered) {
  for (const SecretRow& row : kSecrets) SetPref(mPrefs, row);
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));

  for (const SecretRow& row : kSecrets) {
    SCOPED_TRACE(row.name);
    char* text = nullptr;
    int32_t number = 0;
    bool flag = false;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->GetCharPref(row.name, &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->GetIntPref(row.name, &number));
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->GetBoolPref(row.name, &flag));
    int32_t type = -1;
    EXPECT_EQ(NS_OK, mRemote->GetPrefType(row.name, &type));
    EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
  }

  std::vector<std::string> all = ChildList(mPrefs, "vemto.");
  std::vector<std::string> shown = ChildList(mRemote, "vemto.");
  for (const SecretRow& row : kSecrets) {
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), row.name)) << row.name;
    EXPECT_EQ(shown.end(), std::find(shown.begin(), shown.end(), row.name)) << row.name;
  }
  // Everything else is there, unchanged.
  EXPECT_EQ(all.size() - std::size(kSecrets), shown.size());
  char* user = nullptr;
  ASSERT_EQ(NS_OK, mRemote->GetCharPref("vemto.webserver.username", &user));
  EXPECT_STREQ("admin", user);
  NS_Free(user);
  bool crypted = true;
  EXPECT_EQ(NS_OK, mRemote->GetBoolPref("vemto.webserver.password-crypted", &crypted));
}

TEST_F(RemotePrefsTest, TheLoggingConfigurationCannotBeSetButSecretsCan) {
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.log.conf-file", "file:///device/log.xml"));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->SetCharPref("vemto.log.conf-file", "http://x/"));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->SetIntPref("vemto.log.conf-file", 1));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->SetBoolPref("vemto.log.conf-file", true));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mRemote->LockPref("vemto.log.conf-file"));
  char* path = nullptr;
  ASSERT_EQ(NS_OK, mPrefs->GetCharPref("vemto.log.conf-file", &path));
  EXPECT_STREQ("file:///device/log.xml", path);
  NS_Free(path);
  path = nullptr;
  EXPECT_EQ(NS_OK, mRemote->GetCharPref("vemto.log.conf-file", &path)) << "reading it is fine";
  NS_Free(path);

  // Changing the password remotely is how a settings page sets it.
  EXPECT_EQ(NS_OK, mRemote->SetCharPref("vemto.webserver.password", "new"));
  char* password = nullptr;
  ASSERT_EQ(NS_OK, mPrefs->GetCharPref("vemto.webserver.password", &password));
  EXPECT_STREQ("new", password);
  NS_Free(password);
}

class RecordingObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char*, const char16_t*) override {
    mSubject = aSubject;
    return NS_OK;
  }
  nsCOMPtr<nsISupports> mSubject;

 private:
  ~RecordingObserver() = default;
};
NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver, nsISupportsWeakReference)

// The subject of a notification is the filtering service: the store's own
// branch would answer the secrets.
TEST_F(RemotePrefsTest, ObserversSeeOnlyTheFilteringService) {
  for (bool holdWeak : {false, true}) {
    SCOPED_TRACE(holdWeak ? "held weakly" : "held strongly");
    RefPtr<RecordingObserver> observer = new RecordingObserver();
    ASSERT_EQ(NS_OK, mRemote->AddObserver("vemto.webserver.", observer, holdWeak));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", holdWeak ? "a" : "b"));
    ASSERT_TRUE(observer->mSubject) << "notified";
    nsCOMPtr<nsISupports> remoteIdentity = do_QueryInterface(mRemote);
    nsCOMPtr<nsISupports> subjectIdentity = do_QueryInterface(observer->mSubject);
    EXPECT_EQ(remoteIdentity, subjectIdentity);
    nsCOMPtr<nsIPrefBranch> subject = do_QueryInterface(observer->mSubject);
    char* value = nullptr;
    ASSERT_TRUE(subject);
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, subject->GetCharPref("vemto.webserver.password", &value));

    ASSERT_EQ(NS_OK, mRemote->RemoveObserver("vemto.webserver.", observer));
    observer->mSubject = nullptr;
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "c"));
    EXPECT_FALSE(observer->mSubject) << "removed observers hear nothing";
  }
}

}  // namespace

// A listener's settings: the check a change is put to before it is made,
// and the settings a running listener's connections work with when the
// preferences hold a value the check refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "EngineServicesFixture.h"
#include "dispatch/nsHttpdProvider.h"
#include "loop/ListenerPrefs.h"
#include "nsIPrefService.h"

namespace {

using vemto::httpengine::CheckOpeningListener;
using vemto::httpengine::ListenerSettings;
using vemto::httpengine::ReadListenerSettings;

constexpr char kSize[] = "vemto.webserver.httpd.max-request-size";
constexpr char kRealm[] = "vemto.webserver.realm";
constexpr char kDomains[] = "vemto.webserver.auth-domains";
constexpr char kDigest[] = "@vemto/httpd/digestauthenticator;1";

class ListenerSettingsTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    SetGoodSettings();
  }
  void SetGoodSettings() {
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kRealm, "R"));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kDomains, "/admin"));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kSize, 4096));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(Authenticator().c_str(), kDigest));
  }
  // Each test has a listener of its own: what a listener keeps lasts as
  // long as the process.
  std::string Listener() const {
    return std::string("vemto.test.listener.") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string Authenticator() const { return Listener() + ".authenticator"; }
  // "realm domains size contract authenticates" of what a connection takes,
  // or the failure's code.
  std::string Taken() {
    ListenerSettings settings;
    nsresult rv = ReadListenerSettings(mPrefs, nsCString(Listener().c_str()), settings);
    if (NS_FAILED(rv)) return "failed " + std::to_string(uint32_t(rv));
    return std::string(settings.realm.get()) + " " + settings.authDomains.get() + " " +
           std::to_string(settings.maxRequestSize) + " " + settings.authenticatorContract.get() +
           (settings.authenticator ? " yes" : " no");
  }
};

TEST_F(ListenerSettingsTest, TheProviderChecksSettingsAsTheBranchGivenHoldsThem) {
  RefPtr<nsHttpdProvider> provider = new nsHttpdProvider();
  ASSERT_EQ(NS_OK, provider->Init());
  const nsCString listener(Listener().c_str());
  EXPECT_EQ(NS_OK, provider->CheckListenerSettings(listener, mPrefs));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kSize, -1));
  EXPECT_NE(NS_OK, provider->CheckListenerSettings(listener, mPrefs));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kSize, 0));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(Authenticator().c_str(), "@vemto/no-such;1"));
  EXPECT_NE(NS_OK, provider->CheckListenerSettings(listener, mPrefs));
  // A service that is no authenticator is refused as a connection would.
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(Authenticator().c_str(), "@vemto/ipc/prefs;1"));
  EXPECT_NE(NS_OK, provider->CheckListenerSettings(listener, mPrefs));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(Authenticator().c_str(), ""));
  EXPECT_EQ(NS_OK, provider->CheckListenerSettings(listener, mPrefs));
  EXPECT_EQ(NS_ERROR_INVALID_POINTER, provider->CheckListenerSettings(listener, nullptr));
}

// Remote calls are taken only where an authenticator asks for credentials:
// whether a listener would still ask on every path it asks on now (the
// domains "/admin,/dav" of the default branch, standing for the preferences
// as they are) with the settings of each row.
TEST_F(ListenerSettingsTest, GuardingRemoteCallsNeedsCredentialsAskedOnTodaysPaths) {
  RefPtr<nsHttpdProvider> provider = new nsHttpdProvider();
  ASSERT_EQ(NS_OK, provider->Init());
  nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
  ASSERT_TRUE(service);
  nsCOMPtr<nsIPrefBranch> now;
  ASSERT_EQ(NS_OK, service->GetDefaultBranch("", getter_AddRefs(now)));
  ASSERT_EQ(NS_OK, now->SetCharPref(kDomains, "/admin,/dav"));
  const nsCString listener(Listener().c_str());
  const std::string authenticator = Authenticator();
  const struct {
    const char* authenticator;  // null: none set
    const char* realm;          // null: none set
    const char* domains;
    bool guards;
  } kRows[] = {
      {kDigest, "R", "/admin,/dav", true},
      {"@vemto/httpd/basicauthenticator;1", "R", "/dav/,/admin/", true},
      {kDigest, "R", "/", true},
      {kDigest, "R", "/x,", true},  // a stray comma asks everywhere
      {kDigest, "R", "/admin", false},
      {kDigest, "R", "/admin/rpc,/dav", false},
      {kDigest, "R", "/nothing", false},
      {kDigest, "R", "/administrator,/dav", false},
      {kDigest, "", "/", false},
      {kDigest, nullptr, "/", false},
      {"", "R", "/", false},
      {nullptr, "R", "/", false},
      {"@vemto/no-such;1", "R", "/", false},
      {"@vemto/ipc/prefs;1", "R", "/", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.authenticator ? row.authenticator : "-") + " " +
                 (row.realm ? row.realm : "-") + " " + row.domains);
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kDomains, row.domains));
    for (const auto& [name, value] : {std::pair{authenticator.c_str(), row.authenticator},
                                      std::pair{static_cast<const char*>(kRealm), row.realm}}) {
      ASSERT_EQ(NS_OK, value ? mPrefs->SetCharPref(name, value) : mPrefs->DeleteBranch(name));
    }
    bool guards = !row.guards;
    ASSERT_EQ(NS_OK, provider->GuardsRemoteCalls(listener, mPrefs, now, &guards));
    EXPECT_EQ(row.guards, guards);
  }
}

TEST_F(ListenerSettingsTest, ARunningListenerKeepsTheLastSettingsThatPassed) {
  const nsCString listener(Listener().c_str());
  nsAutoCString fault;
  ASSERT_EQ(NS_OK, CheckOpeningListener(mPrefs, listener, fault));
  const std::string opened = std::string("R /admin 4096 ") + kDigest + " yes";
  EXPECT_EQ(opened, Taken());

  // Any refused value keeps the whole set: a realm changed beside it waits.
  const struct {
    const char* name;
    std::function<nsresult(nsIPrefBranch*, const char*)> change;
  } kRefused[] = {
      {"a negative size", [](nsIPrefBranch* p, const char*) { return p->SetIntPref(kSize, -1); }},
      {"no size", [](nsIPrefBranch* p, const char*) { return p->DeleteBranch(kSize); }},
      {"no domains", [](nsIPrefBranch* p, const char*) { return p->DeleteBranch(kDomains); }},
      {"no authenticator of that name",
       [](nsIPrefBranch* p, const char* key) { return p->SetCharPref(key, "@vemto/no-such;1"); }},
  };
  for (const auto& row : kRefused) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kRealm, "changed"));
    ASSERT_EQ(NS_OK, row.change(mPrefs, Authenticator().c_str()));
    EXPECT_EQ(opened, Taken());
    EXPECT_EQ(opened, Taken());
    SetGoodSettings();
    EXPECT_EQ(opened, Taken());
  }

  // Settings that pass are taken, and are then the ones kept.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kSize, 10));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(Authenticator().c_str(), ""));
  EXPECT_EQ("R /admin 10  no", Taken());
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kSize, -5));
  EXPECT_EQ("R /admin 10  no", Taken());
}

TEST_F(ListenerSettingsTest, AListenerThatNeverPassedHasNothingToKeep) {
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kSize, -1));
  nsAutoCString fault;
  EXPECT_NE(NS_OK, CheckOpeningListener(mPrefs, nsCString(Listener().c_str()), fault));
  EXPECT_EQ(std::string(kSize) + " = -1 is below 0", fault.get());
  EXPECT_EQ("failed " + std::to_string(uint32_t(NS_ERROR_FAILURE)), Taken());
}

}  // namespace

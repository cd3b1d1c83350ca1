// The fixture of the rules a remote preference change is put to: a store
// whose defaults and user values are those of two listeners, "t.l.a" asking
// for credentials on "/admin" and "t.l.b" open without, and a stand-in of
// the listeners' provider check.
#ifndef WEBSERVER_TEST_MODULE_REMOTERULEFIXTURE_H
#define WEBSERVER_TEST_MODULE_REMOTERULEFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "module/StartDefaults.h"
#include "module/nsWebserverAdminAccess.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TemporaryProfile.h"

namespace vemto::webserver::test {

using Change = nsWebserverPrefsAfterChange::Change;
using vemto::prefs::PrefValue;

constexpr char kDomains[] = "t.domains";

// The provider's side of the rule, cut down to what it answers from: a
// listener guards the remote services when it names an authenticator and
// the domains are still those of the store as it is. (The HTTP engine's own
// answer is tested with the engine.)
class StandInCheck final : public nsIWebserverListenerCheck {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CheckListener(const nsACString&) override { return NS_OK; }
  NS_IMETHOD CheckListenerSettings(const nsACString&, nsIPrefBranch*) override { return NS_OK; }
  NS_IMETHOD GuardsRemoteCalls(const nsACString& aName, nsIPrefBranch* aPrefs,
                               nsIPrefBranch* aCurrent, bool* aGuards) override {
    const std::string authenticator = Text(aPrefs, nsCString(aName).get() + std::string(".auth"));
    *aGuards = !authenticator.empty() && Text(aPrefs, kDomains) == Text(aCurrent, kDomains);
    return NS_OK;
  }

 private:
  ~StandInCheck() = default;
  static std::string Text(nsIPrefBranch* aPrefs, const std::string& aName) {
    char* value = nullptr;
    if (NS_FAILED(aPrefs->GetCharPref(aName.c_str(), &value)) || !value) return "";
    std::string text(value);
    free(value);
    return text;
  }
};

class RemoteRuleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("adminaccess"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mPrefs = do_GetService("@mozilla.org/preferences-service;1");
    ASSERT_TRUE(mPrefs);
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
    ASSERT_EQ(NS_OK, service->GetDefaultBranch("", getter_AddRefs(mDefaults)));
    // As the run tree has them: both listeners on, no authenticator.
    for (const char* listener : {"t.l.a", "t.l.b"}) {
      ASSERT_EQ(NS_OK, mDefaults->SetBoolPref((listener + std::string(".enabled")).c_str(), true));
      ASSERT_EQ(NS_OK, mDefaults->SetIntPref((listener + std::string(".port")).c_str(), 8080));
    }
    ASSERT_EQ(NS_OK, mDefaults->SetCharPref(kDomains, "/"));
    // As the module's load keeps them.
    KeepStartDefaults(mDefaults);
    // As the administrator set them: "a" asks for credentials on "/admin".
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.a.port", 8081));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.l.a.auth", "digest"));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.b.port", 8082));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kDomains, "/admin"));
    RefPtr<StandInCheck> check = new StandInCheck();
    for (const char* listener : {"t.l.a", "t.l.b"})
      mListeners.push_back({nsCString(listener), nsCOMPtr<nsIWebserverListenerCheck>(check)});
  }
  void TearDown() override {
    ForgetStartDefaults();
    mListeners.clear();
    mDefaults = nullptr;
    mPrefs = nullptr;
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  nsresult Judge(Change aChange, const char* aName, PrefValue aValue = {}) {
    return CheckAdministratorAccess(mListeners, mPrefs, aChange, aName, std::move(aValue));
  }

  struct Row {
    const char* name;
    Change change;
    const char* key;
    PrefValue value;
    bool passes;
  };
  void JudgeRows(const std::vector<Row>& aRows) {
    for (const Row& row : aRows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.passes ? NS_OK : NS_ERROR_INVALID_ARG, Judge(row.change, row.key, row.value));
    }
  }

  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIPrefBranch> mDefaults;
  std::vector<CheckedListener> mListeners;
};

}  // namespace vemto::webserver::test

#endif

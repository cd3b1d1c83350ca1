// The rule a remote preference change is put to: a listener that lets the
// administrator in must be left, in the running server and at the next
// start. Each row is one change, judged on views of the store; the store
// itself never changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RemoteRuleFixture.h"
#include "server/OpenListeners.h"

namespace {

using Change = nsWebserverPrefsAfterChange::Change;
using vemto::prefs::PrefValue;

using AdminAccessTest = vemto::webserver::test::RemoteRuleFixture;
using vemto::webserver::test::kDomains;

TEST_F(AdminAccessTest, TheOneGuardingListenerCannotBeTakenAway) {
  JudgeRows({
      {"port 0: closed at the next start", Change::Set, "t.l.a.port", PrefValue(0), false},
      {"no TCP port", Change::Set, "t.l.a.port", PrefValue(65536), false},
      {"switched off", Change::Set, "t.l.a.enabled", PrefValue(false), false},
      {"no authenticator", Change::Set, "t.l.a.auth", PrefValue(std::string()), false},
      {"authenticator cleared", Change::ClearUser, "t.l.a.auth", {}, false},
      {"listener deleted", Change::DeleteBranch, "t.l.a", {}, false},
      {"listeners deleted", Change::DeleteBranch, "t.l", {}, false},
      {"listeners reset", Change::ResetBranch, "t.l", {}, false},
      {"domains elsewhere", Change::Set, kDomains, PrefValue(std::string("/nothing")), false},
      // Changes that keep it.
      {"port moved", Change::Set, "t.l.a.port", PrefValue(9000), true},
      {"the other closed", Change::Set, "t.l.b.port", PrefValue(0), true},
      {"the other deleted", Change::DeleteBranch, "t.l.b", {}, true},
      {"another authenticator", Change::Set, "t.l.a.auth", PrefValue(std::string("basic")), true},
      {"anything else", Change::Set, "t.other", PrefValue(1), true},
  });
}

TEST_F(AdminAccessTest, AnotherGuardingListenerLetsOneGo) {
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.l.b.auth", "basic"));
  JudgeRows({
      {"closed", Change::Set, "t.l.a.port", PrefValue(0), true},
      {"switched off", Change::Set, "t.l.a.enabled", PrefValue(false), true},
      {"no authenticator", Change::Set, "t.l.a.auth", PrefValue(std::string()), true},
      {"listener deleted", Change::DeleteBranch, "t.l.a", {}, true},
      // Shared settings still reach both.
      {"listeners deleted", Change::DeleteBranch, "t.l", {}, false},
      {"domains elsewhere", Change::Set, kDomains, PrefValue(std::string("/nothing")), false},
  });
}

// The running server keeps the listeners it opened; the next start opens
// what the saved preferences enable with a port.
TEST_F(AdminAccessTest, TheRunningServerAndTheNextStartMustBothKeepOne) {
  // "b" guards, but is closed now (no port): it lets nobody in today.
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.l.b.auth", "basic"));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.b.port", 0));
  JudgeRows({
      {"the only open one switched off", Change::Set, "t.l.a.enabled", PrefValue(false), false},
      {"the only open one closed", Change::Set, "t.l.a.port", PrefValue(0), false},
  });
  // A deleted port leaves the running listener where it is; the next start
  // reads the defaults files again and opens it on the default port...
  EXPECT_EQ(NS_OK, Judge(Change::DeleteBranch, "t.l.a.port"));
  // ...unless the default is no port.
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref("t.l.a.port", 0));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Judge(Change::DeleteBranch, "t.l.a.port"));
  // A listener that only the change opens is no way in yet: the running
  // server opens it a while later, and only if its port is free. Here the
  // reset takes "a"'s authenticator and opens "b" with one by default.
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref("t.l.a.port", 8080));
  ASSERT_EQ(NS_OK, mDefaults->SetCharPref("t.l.b.auth", "basic"));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.b.port", 8082));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.enabled", false));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Judge(Change::ResetBranch, "t.l"));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.enabled", true));
  EXPECT_EQ(NS_OK, Judge(Change::ResetBranch, "t.l")) << "once open, it counts";
}

// The running server counts the listeners it has open: one enabled with a
// port that failed to open lets nobody in.
TEST_F(AdminAccessTest, AListenerThatFailedToOpenKeepsNobodyIn) {
  namespace open_listeners = vemto::webserver::open_listeners;
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.l.b.auth", "basic"));
  open_listeners::ServerStarted();
  open_listeners::Opened("t.l.a");
  open_listeners::Opened("t.l.b");
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())));
  open_listeners::Closed("t.l.b");
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())));
  open_listeners::ServerStopped();
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())))
      << "without a server, by the preferences";
}

// A listener whose reopening after a change is under way counts as its
// preferences open it, however long the reopening takes: the same change is
// answered alike on a fast and on a loaded machine. Once the reopening has
// ended without opening it (its port held), it lets nobody in.
TEST_F(AdminAccessTest, AListenerBeingReopenedCountsAsItsPreferencesOpenIt) {
  namespace open_listeners = vemto::webserver::open_listeners;
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.l.b.auth", "basic"));
  open_listeners::Opening("t.l.a");
  open_listeners::Opening("t.l.b");
  open_listeners::ServerStarted();
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())))
      << "both being opened: either lets the other go";
  open_listeners::Opened("t.l.a");
  open_listeners::Closed("t.l.b");  // a reopening closes it first...
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())))
      << "...and until it has opened again it counts as it will be";
  open_listeners::Settled("t.l.b");  // the opening failed
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())));
  open_listeners::Opening("t.l.b");
  open_listeners::Opened("t.l.b");
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.auth", PrefValue(std::string())));
  open_listeners::ServerStopped();
}

// With nobody let in now there is no administrator to keep: no change is
// refused for it (the listeners' own check still applies).
TEST_F(AdminAccessTest, WithoutAGuardingListenerNothingIsRefusedForIt) {
  ASSERT_EQ(NS_OK, mPrefs->ClearUserPref("t.l.a.auth"));
  JudgeRows({
      {"port 0", Change::Set, "t.l.a.port", PrefValue(0), true},
      {"listeners deleted", Change::DeleteBranch, "t.l", {}, true},
      {"an authenticator named", Change::Set, "t.l.a.auth", PrefValue(std::string("basic")), true},
  });
  mListeners.clear();
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.port", PrefValue(0)));
}

}  // namespace

// The rule a remote preference change is put to, from the caller's side:
// every preference of the table on the way in, at its bounds and past them;
// the type, lock and form of the preference named; the listeners a caller
// reaches; and a listener's port bound before it moves. Each change is
// judged on views of the store; the store itself never changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "RemoteRuleFixture.h"
#include "module/RemoteChangeRule.h"
#include "module/ServerPrefTable.h"
#include "nsIWebserverProvider.h"

namespace {

using vemto::webserver::kServerPrefs;
using vemto::webserver::kStops;
using vemto::webserver::PrefType;
using vemto::webserver::RemoteCaller;
using vemto::webserver::ServerPref;
using vemto::webserver::WayIn;
using Change = nsWebserverPrefsAfterChange::Change;
using vemto::prefs::PrefValue;

constexpr nsresult kRefused = NS_ERROR_INVALID_ARG;
constexpr nsresult kConflict = NS_ERROR_WEBSERVER_CONFLICT;
constexpr uint64_t kRequestSize = 500;
constexpr uint32_t kRequestCalls = 3;

struct Probe {
  uint16_t port;
  bool localOnly;
  bool operator==(const Probe&) const = default;
};

class RemoteChangeRuleTest : public vemto::webserver::test::RemoteRuleFixture {
 protected:
  void SetUp() override {
    RemoteRuleFixture::SetUp();
    mCaller.known = true;
    mCaller.onLoopback = true;
    mCaller.requestSize = kRequestSize;
    mCaller.requestCalls = kRequestCalls;
  }

  nsresult Judge(Change aChange, const std::string& aName, PrefValue aValue = {}) {
    return vemto::webserver::CheckRemoteChange(
        mPrefs, aChange, aName, aValue, mCaller, mListeners,
        [this](uint16_t port, bool local) {
          mProbes.push_back({port, local});
          return mPortFree;
        },
        [this](const std::string& nickname) {
          return std::find(mServing.begin(), mServing.end(), nickname) != mServing.end();
        });
  }

  static bool Checked(const ServerPref& aRow) {
    return aRow.wayIn == WayIn::Bound || aRow.wayIn == WayIn::RequestSize ||
           aRow.wayIn == WayIn::RequestCalls || aRow.wayIn == WayIn::True ||
           aRow.wayIn == WayIn::Unchanged;
  }
  // The row's preference: the listener rows' for "t.l.a".
  static std::string NameOf(const ServerPref& aRow) {
    return vemto::webserver::ServerPrefName(aRow, "t.l.a"_ns).get();
  }

  RemoteCaller mCaller;
  bool mPortFree = true;
  // The nicknames of certificates the database holds with their private key.
  std::vector<std::string> mServing = {"leaf"};
  std::vector<Probe> mProbes;
};

// The defaults files give each preference the way in reads a value that
// keeps it; each change is judged alone against them.
TEST_F(RemoteChangeRuleTest, EveryWayInPreferenceAtItsBoundsAndPastThem) {
  for (const ServerPref& row : kServerPrefs) {
    if (!Checked(row)) continue;
    const std::string name = NameOf(row);
    SCOPED_TRACE(name);
    struct Case {
      PrefValue value;
      nsresult expected;
    };
    std::vector<Case> cases;
    nsresult deleted = NS_OK;
    switch (row.wayIn) {
      case WayIn::Bound:
        if (row.type == PrefType::Int) {
          ASSERT_EQ(NS_OK, mDefaults->SetIntPref(name.c_str(), int32_t(row.max)));
          cases = {{PrefValue(int32_t(row.wayInMin)), NS_OK},
                   {PrefValue(int32_t(row.max)), NS_OK},
                   {PrefValue(int32_t(row.wayInMin - 1)), kRefused}};
          if (row.max < vemto::webserver::kInt32Max)
            cases.push_back({PrefValue(int32_t(row.max + 1)), kRefused});
          deleted = row.missingAs == kStops ? kRefused : NS_OK;
        } else {
          ASSERT_EQ(NS_OK, mDefaults->SetCharPref(name.c_str(), "text"));
          cases = {{PrefValue(std::string("one line, \"quoted\" \\ too")), NS_OK},
                   {PrefValue(std::string(size_t(row.max), 'a')), NS_OK},
                   {PrefValue(std::string(size_t(row.max + 1), 'a')), kRefused},
                   {PrefValue(std::string("r\xc3\xa9")), kRefused},
                   {PrefValue(std::string("a\r\nX-Y: z")), kRefused},
                   {PrefValue(std::string("a\x01z")), kRefused},
                   {PrefValue(std::string("a\x7f")), kRefused}};
        }
        break;
      case WayIn::RequestSize:
        ASSERT_EQ(NS_OK, mDefaults->SetIntPref(name.c_str(), 1048576));
        // The floor, above this request's size.
        ASSERT_GT(row.wayInMin, int64_t(kRequestSize));
        cases = {{PrefValue(int32_t(row.wayInMin)), NS_OK},
                 {PrefValue(int32_t(row.max)), NS_OK},
                 {PrefValue(int32_t(row.wayInMin - 1)), kRefused},
                 {PrefValue(int32_t(kRequestSize)), kRefused},
                 {PrefValue(0), kRefused},
                 {PrefValue(-1), kRefused}};
        deleted = kRefused;
        break;
      case WayIn::RequestCalls:
        ASSERT_EQ(NS_OK, mDefaults->SetIntPref(name.c_str(), 256));
        cases = {{PrefValue(int32_t(kRequestCalls)), NS_OK},
                 {PrefValue(int32_t(row.max)), NS_OK},
                 {PrefValue(int32_t(kRequestCalls - 1)), kRefused},
                 {PrefValue(0), kRefused}};
        deleted = row.missingAs >= kRequestCalls ? NS_OK : kRefused;
        break;
      case WayIn::True:
        ASSERT_EQ(NS_OK, mDefaults->SetBoolPref(name.c_str(), true));
        cases = {{PrefValue(true), NS_OK}, {PrefValue(false), kRefused}};
        deleted = kRefused;
        break;
      default:  // Unchanged
        ASSERT_EQ(NS_OK, mDefaults->SetBoolPref(name.c_str(), false));
        cases = {{PrefValue(false), NS_OK}, {PrefValue(true), kRefused}};
        deleted = kRefused;
        break;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.value));
      EXPECT_EQ(c.expected, Judge(Change::Set, name, c.value));
    }
    // Cleared: the default, which keeps it; deleted: gone until the next
    // start, which only some can do without.
    EXPECT_EQ(NS_OK, Judge(Change::ClearUser, name));
    EXPECT_EQ(deleted, Judge(Change::DeleteBranch, name)) << "deleted";
  }
  EXPECT_TRUE(mProbes.empty());
}

// The request carrying a change sets its size: a caller with a larger body
// needs a larger limit. Below 64 KiB nobody goes, the device itself neither:
// the limit can always be raised again in one call.
TEST_F(RemoteChangeRuleTest, TheRequestSizeIsTheCallersOwnAboveAFloor) {
  const std::string name = "vemto.webserver.httpd.max-request-size";
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref(name.c_str(), 1048576));
  mCaller.requestSize = 70000;
  EXPECT_EQ(kRefused, Judge(Change::Set, name, PrefValue(69999)));
  EXPECT_EQ(NS_OK, Judge(Change::Set, name, PrefValue(70000)));
  for (const RemoteCaller& caller : {RemoteCaller{}, mCaller}) {
    mCaller = caller;
    mCaller.requestSize = 84;
    EXPECT_EQ(kRefused, Judge(Change::Set, name, PrefValue(84)));
    EXPECT_EQ(kRefused, Judge(Change::Set, name, PrefValue(65535)));
    EXPECT_EQ(NS_OK, Judge(Change::Set, name, PrefValue(65536)));
  }
}

// The thread limits as the next start reads them, whichever the change
// reaches: at most as many workers kept as may exist.
TEST_F(RemoteChangeRuleTest, TheThreadLimitsAreJudgedTogether) {
  const std::string maximum = "vemto.webserver.max-threads",
                    minimum = "vemto.webserver.min-threads";
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref(maximum.c_str(), 32));
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref(minimum.c_str(), 2));
  const struct {
    const char* what;
    int32_t minNow, maxNow;
    const std::string& name;
    int32_t value;
    nsresult expected;
  } kRows[] = {
      {"both at the top", 2, 65535, minimum, 65535, NS_OK},
      {"the top, the other way round", 65535, 65535, maximum, 65535, NS_OK},
      {"minimum above the maximum", 2, 32, minimum, 33, kRefused},
      {"maximum below the minimum", 16, 32, maximum, 15, kRefused},
      {"maximum down to the minimum", 16, 32, maximum, 16, NS_OK},
      {"a pair already apart, mended", 40, 32, maximum, 40, NS_OK},
      {"a pair already apart, not mended", 40, 32, maximum, 39, kRefused},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref(minimum.c_str(), row.minNow));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref(maximum.c_str(), row.maxNow));
    EXPECT_EQ(row.expected, Judge(Change::Set, row.name, PrefValue(row.value)));
  }
  // Cleared back to the defaults' pair, or to one half of it.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(minimum.c_str(), 64));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(maximum.c_str(), 64));
  EXPECT_EQ(kRefused, Judge(Change::ClearUser, maximum));
  EXPECT_EQ(NS_OK, Judge(Change::ClearUser, minimum));
  EXPECT_EQ(NS_OK, Judge(Change::ResetBranch, "vemto.webserver."));
  // A change elsewhere leaves an apart pair alone.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(minimum.c_str(), 65));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.other", PrefValue(1)));
}

// Texts set remotely are what every common client carries: the realm of
// every challenge and the user agent of every answer in printable ASCII,
// the realm without the quote and backslash that Digest clients send
// unescaped.
TEST_F(RemoteChangeRuleTest, TextsAreWhatEveryClientCarries) {
  const std::string realm = "vemto.webserver.realm", agent = "vemto.webserver.useragent";
  const struct {
    const std::string& name;
    std::string value;
    nsresult expected;
  } kRows[] = {
      {realm, "Device 12 (lobby) #3", NS_OK},
      {realm, std::string(128, 'r'), NS_OK},
      {realm, std::string(129, 'r'), kRefused},
      {realm, std::string(70000, 'r'), kRefused},
      {realm, "a\"b", kRefused},
      {realm, "a\\b", kRefused},
      {realm,
       "r\xc3\xa9"
       "alm",
       kRefused},
      {realm, "a\tb", kRefused},
      {agent, "Player/2.0 (\"x\"; \\y)", NS_OK},
      {agent, std::string(256, 'u'), NS_OK},
      {agent, std::string(257, 'u'), kRefused},
      {agent, std::string(70000, 'u'), kRefused},
      {agent, "\xe2\x82\xac", kRefused},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name + " = " + row.value.substr(0, 40));
    EXPECT_EQ(row.expected, Judge(Change::Set, row.name, PrefValue(row.value)));
  }
}

// The certificate the secure listeners serve with at the next start: with
// the external switch on, a nickname whose certificate has its private key.
TEST_F(RemoteChangeRuleTest, TheExternalCertificateMustBeOneToServeWith) {
  const std::string name = "vemto.vorndell.ssl.certificate.external.name",
                    enabled = "vemto.vorndell.ssl.certificate.external.enabled";
  ASSERT_EQ(NS_OK, mDefaults->SetCharPref(name.c_str(), ""));
  ASSERT_EQ(NS_OK, mDefaults->SetBoolPref(enabled.c_str(), false));
  const struct {
    const char* what;
    bool onNow;
    const char* nameNow;
    const std::string& key;
    PrefValue value;
    nsresult expected;
  } kRows[] = {
      {"switched off: any name", false, "leaf", name, PrefValue(std::string("ca")), NS_OK},
      {"named while on", true, "leaf", name, PrefValue(std::string("ca")), kConflict},
      {"named nothing while on", true, "leaf", name, PrefValue(std::string("gone")), kConflict},
      {"named empty while on", true, "leaf", name, PrefValue(std::string("")), kConflict},
      {"switched on for a CA", false, "ca", enabled, PrefValue(true), kConflict},
      {"switched on for a leaf", false, "leaf", enabled, PrefValue(true), NS_OK},
      {"a leaf named while on", true, "ca", name, PrefValue(std::string("leaf")), NS_OK},
      {"switched off", true, "ca", enabled, PrefValue(false), NS_OK},
      {"left as it is", true, "ca", enabled, PrefValue(true), NS_OK},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(enabled.c_str(), row.onNow));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(name.c_str(), row.nameNow));
    EXPECT_EQ(row.expected, Judge(Change::Set, row.key, row.value));
  }
  // Back to the defaults: the internal certificate.
  EXPECT_EQ(NS_OK, Judge(Change::ResetBranch, "vemto.vorndell."));
  EXPECT_EQ(NS_OK, Judge(Change::DeleteBranch, "vemto.vorndell.ssl"));
  EXPECT_EQ(kConflict, Judge(Change::ClearUser, name)) << "on, naming nothing";
}

// A branch reaching several preferences of the way in is judged on each.
TEST_F(RemoteChangeRuleTest, ABranchIsJudgedOnEveryPreferenceItReaches) {
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref("vemto.webserver.max-threads", 32));
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref("vemto.webserver.session-timeout", 30));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.session-timeout", 5));
  EXPECT_EQ(NS_OK, Judge(Change::ResetBranch, "vemto.webserver.")) << "back to the defaults";
  EXPECT_EQ(kRefused, Judge(Change::DeleteBranch, "vemto.webserver.")) << "no worker limit";
}

TEST_F(RemoteChangeRuleTest, AValueOfAnotherTypeOrALockedPreferenceChangesNothing) {
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.other", 1));
  const struct {
    const char* what;
    Change change;
    const char* name;
    PrefValue value;
    nsresult expected;
  } kRows[] = {
      {"a number for a text", Change::Set, "t.domains", PrefValue(5), kRefused},
      {"a text for a port", Change::Set, "t.l.a.port", PrefValue(std::string("5")), kRefused},
      {"a flag for a number", Change::Set, "t.other", PrefValue(true), kRefused},
      {"a number for a table text the store lacks", Change::Set, "vemto.webserver.useragent",
       PrefValue(1), kRefused},
      {"a new name takes any type", Change::Set, "t.new", PrefValue(true), NS_OK},
      {"no TCP port", Change::Set, "t.l.a.port", PrefValue(65536), kRefused},
      {"keep-alive below 0", Change::Set, "t.l.a.keepalive.timeout", PrefValue(-1), kRefused},
      {"a realm with a line break", Change::Set, "vemto.webserver.realm",
       PrefValue(std::string("a\r\nX-Y: z")), kRefused},
      {"a realm with quotes", Change::Set, "vemto.webserver.realm",
       PrefValue(std::string("a\"b\\")), kRefused},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.expected, Judge(row.change, row.name, row.value));
  }
  ASSERT_EQ(NS_OK, mPrefs->LockPref("t.other"));
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.other", PrefValue(2)));
  EXPECT_EQ(kConflict, Judge(Change::ClearUser, "t.other"));
  ASSERT_EQ(NS_OK, mPrefs->UnlockPref("t.other"));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.other", PrefValue(2)));
}

// A local-only listener binds [::1]: it lets in only callers there.
TEST_F(RemoteChangeRuleTest, ALocalOnlyListenerCountsOnlyForACallerOnItsLoopback) {
  const std::string localOnly = "t.l.a.local-only";
  mCaller.onLoopback = false;
  EXPECT_EQ(kRefused, Judge(Change::Set, localOnly, PrefValue(true)));
  mCaller.onLoopback = true;
  EXPECT_EQ(NS_OK, Judge(Change::Set, localOnly, PrefValue(true)));
  mCaller = {};
  EXPECT_EQ(NS_OK, Judge(Change::Set, localOnly, PrefValue(true))) << "the device itself";
  // Another listener guarding for the remote caller lets "a" go.
  mCaller = {true, false, 0};
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.l.b.auth", "basic"));
  EXPECT_EQ(NS_OK, Judge(Change::Set, localOnly, PrefValue(true)));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.local-only", true));
  EXPECT_EQ(kRefused, Judge(Change::Set, localOnly, PrefValue(true)));
}

TEST_F(RemoteChangeRuleTest, AMovedPortIsBoundFirst) {
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.port", PrefValue(9000)));
  EXPECT_EQ((std::vector<Probe>{{9000, false}}), mProbes);
  mPortFree = false;
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.a.port", PrefValue(9000)));
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.b.port", PrefValue(9000))) << "any open one";
  mPortFree = true;
  mProbes.clear();
  // Where the listener binds after the change.
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.a.local-only", true));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.port", PrefValue(9001)));
  // Cleared or deleted: a move to the default (the running server keeps a
  // deleted port's listener until the next start).
  EXPECT_EQ(NS_OK, Judge(Change::ClearUser, "t.l.b.port"));
  EXPECT_EQ(NS_OK, Judge(Change::DeleteBranch, "t.l.b.port"));
  EXPECT_EQ((std::vector<Probe>{{9001, true}, {8080, false}, {8080, false}}), mProbes);
  mProbes.clear();
  // No move: the same port, a closed listener, one closing.
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.port", PrefValue(8081)));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.port", PrefValue(0)));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.enabled", false));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.port", PrefValue(9002)));
  EXPECT_TRUE(mProbes.empty());
  // A port that cannot be bound is no reason to refuse what does not move it.
  mPortFree = false;
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.other", PrefValue(1)));
}

// Only one of two listeners on one port opens at a start, and which one is
// not the administrator's choice: every way a change can give two enabled
// listeners one port is a conflict, whichever of them moves or opens.
TEST_F(RemoteChangeRuleTest, TwoListenersOnOnePortAreAConflict) {
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.b.port", PrefValue(8081)));
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.a.port", PrefValue(8082)));
  // Over [::] and over [::1] alike: they exclude each other.
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.local-only", true));
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.b.port", PrefValue(8081)));
  // A closed listener given the port is no pair until it opens.
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.enabled", false));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.port", PrefValue(8081)));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.b.port", 8081));
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.b.enabled", PrefValue(true)));
  EXPECT_EQ(kConflict, Judge(Change::ClearUser, "t.l.b.enabled")) << "on by default";
  // Back to the defaults files' port of the other.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.a.port", 8080));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.b.port", 8082));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("t.l.b.enabled", true));
  for (Change change : {Change::ResetBranch, Change::DeleteBranch}) {
    EXPECT_EQ(kConflict, Judge(change, "t.l.b."));
    EXPECT_EQ(kConflict, Judge(change, "t.l.b.port"));
  }
  EXPECT_EQ(kConflict, Judge(Change::ClearUser, "t.l.b.port"));
  // Written so on the device: no reason to refuse another change, nor the
  // one that mends it.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.b.port", 8080));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.other", PrefValue(1)));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.port", PrefValue(9000)));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.enabled", PrefValue(false)));
}

// A branch deleted during the run is gone from the running store, defaults
// and all, while the next start reads the defaults files again: a later
// change is judged against the listener those open there ("b" on 8080).
TEST_F(RemoteChangeRuleTest, ADeletedListenerOpensAtTheNextStartWithItsDefaults) {
  ASSERT_EQ(NS_OK, Judge(Change::DeleteBranch, "t.l.b."));
  ASSERT_EQ(NS_OK, mPrefs->DeleteBranch("t.l.b."));
  // Moved onto its port, or back to its own default, which is the same.
  EXPECT_EQ(kConflict, Judge(Change::Set, "t.l.a.port", PrefValue(8080)));
  for (Change change : {Change::ClearUser, Change::ResetBranch, Change::DeleteBranch})
    EXPECT_EQ(kConflict, Judge(change, "t.l.a.port"));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.port", PrefValue(9000)));
  // Given the port anyway (written on the device): the next start holds
  // the pair already, which is no reason to refuse another change (a reset
  // of the deleted branch leaves it as it is), nor the one that mends it.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.l.a.port", 8080));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.other", PrefValue(1)));
  for (Change change : {Change::ResetBranch, Change::DeleteBranch})
    EXPECT_EQ(NS_OK, Judge(change, "t.l.b."));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.port", PrefValue(9001)));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.b.enabled", PrefValue(false)));
  EXPECT_EQ(NS_OK, Judge(Change::Set, "t.l.a.port", PrefValue(9002)));
}

}  // namespace

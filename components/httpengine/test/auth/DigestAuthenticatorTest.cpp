// Digest authentication against the server core's sessions and user
// context, driven as the request loop drives it: the session is found by
// the nonce (or a cookie), then the authenticator decides.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EngineServicesFixture.h"
#include "auth/DigestParams.h"
#include "auth/nsHttpdDigestAuthenticator.h"
#include "auth/nsHttpdDigestData.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"
#include "vemto/RandomIdentifierTesting.h"

namespace {

struct Challenge {
  std::string nonce, opaque;
  bool stale = false;
};

class DigestAuthenticatorTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "pw"));
    mAuthenticator = do_GetService(NS_HTTPDDIGESTAUTHENTICATOR_CONTRACTID);
    mSessions = do_GetService(NS_WEBSERVERSESSIONMANAGER_CONTRACTID);
    mContexts = do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
    ASSERT_TRUE(mAuthenticator && mSessions && mContexts);
  }
  void TearDown() override {
    mAuthenticator = nullptr;
    mSessions = nullptr;
    mContexts = nullptr;
    EngineServicesTest::TearDown();
  }

  // The record after the loop's session look-up and the authenticator.
  // The authenticator's result goes to `result` when given, else it must
  // be NS_OK.
  RefPtr<nsHttpdMethodProviderData> Run(const std::string& head, const std::string& cookie = "",
                                        nsresult* result = nullptr) {
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "\r\n");
    data->mRealm.AssignLiteral("R");
    data->mAuthDomain.AssignLiteral("/admin");
    if (!cookie.empty()) {
      data->mSessionId.Assign(cookie.c_str());
      mSessions->GetSession(data->mSessionId, getter_AddRefs(data->mSession));
    } else {
      EXPECT_EQ(NS_OK, mAuthenticator->GetSessionId(data->mHeader, data->mSessionId));
      if (!data->mSessionId.IsEmpty())
        mSessions->GetSession(data->mSessionId, getter_AddRefs(data->mSession));
    }
    const nsresult rv = mAuthenticator->Authenticate(data);
    if (result) {
      *result = rv;
    } else {
      EXPECT_EQ(NS_OK, rv);
    }
    return data;
  }

  static Challenge ChallengeOf(nsHttpdMethodProviderData* data) {
    const nsCString* value = data->Response().FindHeader("WWW-Authenticate"_ns);
    EXPECT_TRUE(value);
    if (!value) return {};
    static const std::regex kChallenge(
        "Digest realm=\"R\",algorithm=MD5,domain=\"http://h/admin/\",nonce=\"([^\"]+)\","
        "opaque=\"([^\"]+)\",qop=\"auth\",stale=(true|false)");
    std::cmatch match;
    EXPECT_TRUE(std::regex_match(value->get(), match, kChallenge)) << value->get();
    if (match.empty()) return {};
    return {match[1], match[2], match[3] == "true"};
  }

  // An authorization line answering `challenge` for the request line
  // `method uri`, computed by the server's own context.
  std::string Authorization(const Challenge& challenge, const std::string& method,
                            const std::string& uri, const std::string& nc,
                            const std::string& password = "pw", const char* qop = "auth",
                            const std::string& scheme = "Digest") {
    nsCOMPtr<nsIWebserverContext> context;
    EXPECT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", password.c_str()));
    mContexts->GetContext(u"admin"_ns, "/"_ns, getter_AddRefs(context));
    EXPECT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "pw"));
    nsAutoCString response;
    EXPECT_EQ(NS_OK,
              context->CalculateDigest(
                  "admin"_ns, "MD5"_ns, "R"_ns, nsDependentCString(challenge.nonce.c_str()),
                  nsDependentCString(qop), "c0ffee"_ns, nsDependentCString(nc.c_str()),
                  nsDependentCString(method.c_str()), nsDependentCString(uri.c_str()), response));
    std::string line = "Authorization: " + scheme + " username=\"admin\", realm=\"R\", nonce=\"" +
                       challenge.nonce + "\", uri=\"" + uri + "\", algorithm=MD5, response=\"" +
                       response.get() + "\", opaque=\"" + challenge.opaque + "\"";
    if (*qop) line += std::string(", qop=") + qop + ", nc=" + nc + ", cnonce=\"c0ffee\"";
    return line + "\r\n";
  }

  Challenge FirstChallenge() {
    RefPtr<nsHttpdMethodProviderData> data = Run("GET /admin/a HTTP/1.1\r\nHost: h\r\n");
    EXPECT_FALSE(data->mUserContext);
    Challenge challenge = ChallengeOf(data);
    EXPECT_FALSE(challenge.stale);
    EXPECT_STREQ(challenge.nonce.c_str(), data->mSessionId.get());
    return challenge;
  }

  bool SessionExists(const std::string& id) {
    bool exists = false;
    mSessions->HasSession(nsDependentCString(id.c_str()), &exists);
    return exists;
  }

  nsCOMPtr<nsIHttpdAuthenticator> mAuthenticator;
  nsCOMPtr<nsIWebserverSessionManager> mSessions;
  nsCOMPtr<nsIWebserverContextManager> mContexts;
};

TEST(DigestParamsTest, ParsesQuotedAndTokenValues) {
  using vemto::httpengine::ParseDigestParams;
  auto params = ParseDigestParams(
      "Digest username=\"ad\\\"min\",  realm=\"R\",nonce=abc, uri=\"/a?x=1\", nc=00000001, "
      "unknown=\"x\", qop=auth"_ns);
  EXPECT_STREQ("ad\"min", params.username.get());
  EXPECT_STREQ("R", params.realm.get());
  EXPECT_STREQ("abc", params.nonce.get());
  EXPECT_STREQ("/a?x=1", params.uri.get());
  EXPECT_STREQ("00000001", params.nc.get());
  EXPECT_STREQ("auth", params.qop.get());
  EXPECT_TRUE(vemto::httpengine::IsDigestValue("digest nonce=x"_ns));
  EXPECT_FALSE(vemto::httpengine::IsDigestValue("Basic abc"_ns));
}

// Counts in the window, in the order they come: each one once, the highest
// a client can send remembered like any other, and a count that fell below
// the window refused.
TEST(DigestParamsTest, EachNonceCountOnceWithinTheWindow) {
  constexpr uint64_t kWindow = nsHttpdDigestData::kCountWindow;
  struct Step {
    uint64_t count;
    bool taken;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"in any order", {{1, true}, {3, true}, {2, true}, {2, false}, {3, false}}},
      {"zero once", {{0, true}, {0, false}, {1, true}}},
      {"at the top",
       {{0xfffffffe, true},
        {0xffffffff, true},
        {0xffffffff, false},
        {0xfffffffe, false},
        {0, false},
        {1, false}}},
      {"top first", {{0xffffffff, true}, {0xffffffff, false}, {0xfffffffe, true}}},
      {"window edge", {{kWindow, true}, {1, true}, {0, false}, {1, false}}},
      {"leap past the window", {{5, true}, {5 + kWindow, true}, {5, false}, {6, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RefPtr<nsHttpdDigestData> digest = new nsHttpdDigestData();
    for (const Step& step : row.steps)
      EXPECT_EQ(step.taken, digest->UseNonceCount(step.count)) << std::hex << step.count;
    digest->ForgetCounts();
    EXPECT_TRUE(digest->UseNonceCount(row.steps.front().count)) << "a new nonce starts over";
  }
}

TEST_F(DigestAuthenticatorTest, ChallengeThenCredentialsThenReplay) {
  const Challenge challenge = FirstChallenge();
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\n";
  RefPtr<nsHttpdMethodProviderData> data =
      Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"));
  ASSERT_TRUE(data->mUserContext);
  const nsCString* info = data->Response().FindHeader("Authentication-Info"_ns);
  ASSERT_TRUE(info);
  EXPECT_EQ("nextnonce=\"" + challenge.nonce + "\"", info->get());
  data->mSession->SetPropertyAsAString(u"kept"_ns, u"yes"_ns);

  // The same count again: the session lives on under a new nonce.
  data = Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"));
  EXPECT_FALSE(data->mUserContext);
  const Challenge stale = ChallengeOf(data);
  EXPECT_TRUE(stale.stale);
  EXPECT_NE(challenge.nonce, stale.nonce);
  EXPECT_FALSE(SessionExists(challenge.nonce));
  nsCOMPtr<nsIWebserverSession> renamed;
  ASSERT_EQ(NS_OK, mSessions->GetSession(nsDependentCString(stale.nonce.c_str()),
                                         getter_AddRefs(renamed)));
  nsAutoString kept;
  EXPECT_EQ(NS_OK, renamed->GetPropertyAsAString(u"kept"_ns, kept));

  data = Run(head + Authorization(stale, "GET", "/admin/a", "00000001"));
  EXPECT_TRUE(data->mUserContext);
  // The session moves on once more.
  data = Run(head + Authorization(stale, "GET", "/admin/a", "00000001"));
  EXPECT_FALSE(data->mUserContext);
  EXPECT_FALSE(SessionExists(stale.nonce));

  // The nonces the session left check themselves still, but right
  // credentials were given on them: a captured request with one makes no
  // other session.
  for (const Challenge& left : {challenge, stale}) {
    for (const char* nc : {"00000001", "00000002"}) {
      data = Run(head + Authorization(left, "GET", "/admin/a", nc));
      EXPECT_FALSE(data->mUserContext) << nc;
      EXPECT_TRUE(ChallengeOf(data).stale) << nc;
      EXPECT_FALSE(SessionExists(left.nonce));
    }
  }
}

// A client that never proves anything spends no room in the record of
// spent nonces: a cookie session challenged over and over (each challenge
// moves it to a new nonce) leaves every other client its login.
TEST_F(DigestAuthenticatorTest, ChallengesToAnUnprovenSessionSpendNoNonce) {
  vemto::clock::UseVirtualTime(vemto::clock::NowMicroseconds());
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\n";
  nsAutoCString id;
  nsCOMPtr<nsIWebserverSession> session;
  ASSERT_EQ(NS_OK, mSessions->CreateSession(id, getter_AddRefs(session)));
  std::string cookie = id.get();
  for (size_t i = 0; i < nsHttpdDigestAuthenticator::kSpentNonceLimit + 8; ++i) {
    nsresult rv = NS_OK;
    RefPtr<nsHttpdMethodProviderData> data = Run(head, cookie, &rv);
    ASSERT_EQ(NS_OK, rv) << i;
    ASSERT_FALSE(data->mUserContext);
    cookie = ChallengeOf(data).nonce;
    ASSERT_FALSE(cookie.empty());
  }
  nsresult rv = NS_OK;
  const Challenge challenge = FirstChallenge();
  RefPtr<nsHttpdMethodProviderData> data =
      Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"), "", &rv);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_TRUE(data->mUserContext);
  vemto::clock::UseRealTime();
}

// The challenge keeps nothing; the first right answer makes the session,
// and an answer that does not check out leaves nothing either.
TEST_F(DigestAuthenticatorTest, OnlyRightCredentialsMakeASession) {
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\n";
  const Challenge challenge = FirstChallenge();
  EXPECT_FALSE(SessionExists(challenge.nonce));

  Challenge forged = challenge;
  forged.nonce.back() = forged.nonce.back() == 'A' ? 'B' : 'A';
  Challenge retimed = challenge;
  retimed.nonce[0] = retimed.nonce[0] == '0' ? '1' : '0';
  for (const Challenge& altered : {forged, retimed}) {
    RefPtr<nsHttpdMethodProviderData> data =
        Run(head + Authorization(altered, "GET", "/admin/a", "00000001"));
    EXPECT_FALSE(data->mUserContext);
    EXPECT_FALSE(ChallengeOf(data).stale);
    EXPECT_FALSE(SessionExists(altered.nonce));
  }
  RefPtr<nsHttpdMethodProviderData> data =
      Run(head + Authorization(challenge, "GET", "/admin/a", "00000001", "bad"));
  EXPECT_FALSE(data->mUserContext);
  EXPECT_FALSE(SessionExists(challenge.nonce));

  data = Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"));
  EXPECT_TRUE(data->mUserContext);
  EXPECT_TRUE(SessionExists(challenge.nonce));
}

// A nonce lives as long as a session would: right credentials on an older
// one get a fresh nonce (stale=true) and no session.
TEST_F(DigestAuthenticatorTest, AnOldNonceIsStale) {
  vemto::clock::UseVirtualTime(vemto::clock::NowMicroseconds());
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.session-timeout", 30));
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\n";
  const Challenge young = FirstChallenge();
  const Challenge old = FirstChallenge();
  vemto::clock::Advance(29000);
  RefPtr<nsHttpdMethodProviderData> data =
      Run(head + Authorization(young, "GET", "/admin/a", "00000001"));
  EXPECT_TRUE(data->mUserContext);
  vemto::clock::Advance(2000);
  data = Run(head + Authorization(old, "GET", "/admin/a", "00000001"));
  EXPECT_FALSE(data->mUserContext);
  EXPECT_TRUE(ChallengeOf(data).stale);
  EXPECT_FALSE(SessionExists(old.nonce));
  vemto::clock::UseRealTime();
}

// A nonce stays spent until it expires, however many come after it: while
// every nonce a rotating client used is still valid, the record fills up,
// no request gets in on a nonce it cannot record (the request fails as
// spent resources, which the request loop answers 503 with Retry-After), and a
// captured request with the first nonce still makes no session. Once they
// expire there is room again.
TEST_F(DigestAuthenticatorTest, SpentNoncesAreKeptUntilTheyExpire) {
  vemto::clock::UseVirtualTime(vemto::clock::NowMicroseconds());
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.session-timeout", 30));
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\nUser-Agent: davfs2/1.5\r\n";
  Challenge challenge = FirstChallenge();
  const std::string first = head + Authorization(challenge, "GET", "/admin/a", "00000001");
  int rotated = 0;
  int refused = 0;
  for (int i = 0; i < 5000; ++i) {
    vemto::clock::Advance(1);
    nsresult rv = NS_OK;
    RefPtr<nsHttpdMethodProviderData> data =
        Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"), "", &rv);
    if (rv == NS_ERROR_RESOURCES_SPENT) {
      ++refused;
      continue;
    }
    ASSERT_EQ(NS_OK, rv);
    ASSERT_TRUE(data->mUserContext) << i;
    challenge.nonce = data->mSessionId.get();
    ++rotated;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(rotated, 1000);

  RefPtr<nsHttpdMethodProviderData> replay = Run(first);
  EXPECT_FALSE(replay->mUserContext);
  EXPECT_TRUE(ChallengeOf(replay).stale);

  vemto::clock::Advance(31000);
  challenge = FirstChallenge();
  EXPECT_TRUE(Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"))->mUserContext);
  replay = Run(first);
  EXPECT_FALSE(replay->mUserContext);
  vemto::clock::UseRealTime();
}

// Without a random part for a nonce no challenge goes out as if it were
// one: the request fails, nothing is kept, and a session that was to move
// to a new nonce stays where it was.
TEST_F(DigestAuthenticatorTest, NoNonceWithoutTheGenerator) {
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\n";
  const Challenge challenge = FirstChallenge();
  ASSERT_TRUE(Run(head + Authorization(challenge, "GET", "/admin/a", "00000001"))->mUserContext);
  vemto::SetRandomIdentifierFailureForTest(true);
  for (const std::string& line :
       {std::string(), Authorization(challenge, "GET", "/admin/a", "00000001")}) {
    RefPtr<nsHttpdMethodProviderData> data = Request(head + line + "\r\n");
    data->mRealm.AssignLiteral("R");
    data->mAuthDomain.AssignLiteral("/admin");
    if (!line.empty()) {
      ASSERT_EQ(NS_OK, mAuthenticator->GetSessionId(data->mHeader, data->mSessionId));
      mSessions->GetSession(data->mSessionId, getter_AddRefs(data->mSession));
    }
    EXPECT_TRUE(NS_FAILED(mAuthenticator->Authenticate(data))) << line;
    EXPECT_FALSE(data->mUserContext);
    EXPECT_FALSE(data->Response().HasHeader("WWW-Authenticate"_ns));
  }
  vemto::SetRandomIdentifierFailureForTest(false);
  EXPECT_TRUE(SessionExists(challenge.nonce));
}

// The realm and the domain come from preferences: a '"' or '\\' of theirs
// is escaped, so the challenge's parameters stay where they are.
TEST_F(DigestAuthenticatorTest, RealmAndDomainGoOutAsQuotedStrings) {
  RefPtr<nsHttpdMethodProviderData> data = Request("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  data->mRealm.AssignLiteral("a\"b\\c");
  data->mAuthDomain.AssignLiteral("/x\"y");
  ASSERT_EQ(NS_OK, mAuthenticator->Authenticate(data));
  const nsCString* value = data->Response().FindHeader("WWW-Authenticate"_ns);
  ASSERT_TRUE(value);
  EXPECT_TRUE(StringBeginsWith(
      *value, R"(Digest realm="a\"b\\c",algorithm=MD5,domain="http://h/x\"y/",nonce=")"_ns))
      << value->get();
}

TEST_F(DigestAuthenticatorTest, FailedChecksEndTheSession) {
  const std::string head = "GET /admin/a?x=1 HTTP/1.1\r\nHost: h\r\n";
  struct Row {
    const char* name;
    std::function<std::string(Challenge)> authorization;
  };
  const Row rows[] = {
      {"wrong password",
       [&](Challenge c) { return Authorization(c, "GET", "/admin/a?x=1", "00000001", "bad"); }},
      {"swapped opaque",
       [&](Challenge c) {
         c.opaque = "other";
         return Authorization(c, "GET", "/admin/a?x=1", "00000001");
       }},
      {"path without its query",
       [&](Challenge c) { return Authorization(c, "GET", "/admin/a", "00000001"); }},
      {"no qop",
       [&](Challenge c) { return Authorization(c, "GET", "/admin/a?x=1", "", "pw", ""); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Challenge challenge = FirstChallenge();
    RefPtr<nsHttpdMethodProviderData> data = Run(head + row.authorization(challenge));
    EXPECT_FALSE(data->mUserContext);
    EXPECT_FALSE(ChallengeOf(data).stale);
    EXPECT_FALSE(SessionExists(challenge.nonce));
  }
}

TEST_F(DigestAuthenticatorTest, UriWithSchemeAndAuthorityMatches) {
  const Challenge challenge = FirstChallenge();
  RefPtr<nsHttpdMethodProviderData> data =
      Run("GET /admin/a?x=1 HTTP/1.1\r\nHost: h\r\n" +
          Authorization(challenge, "GET", "http://h:8080/admin/a?x=1", "00000001", "pw", "auth",
                        "digest"));
  EXPECT_TRUE(data->mUserContext);
}

TEST_F(DigestAuthenticatorTest, RotatingClientsGetANewNonceEachTime) {
  Challenge challenge = FirstChallenge();
  for (int i = 0; i < 2; ++i) {
    RefPtr<nsHttpdMethodProviderData> data =
        Run("GET /admin/a HTTP/1.1\r\nHost: h\r\nUser-Agent: davfs2/1.5\r\n" +
            Authorization(challenge, "GET", "/admin/a", "00000001"));
    ASSERT_TRUE(data->mUserContext);
    const std::string next =
        std::string(data->Response().FindHeader("Authentication-Info"_ns)->get());
    EXPECT_NE("nextnonce=\"" + challenge.nonce + "\"", next);
    challenge.nonce = data->mSessionId.get();  // counts start over with it
  }
}

TEST_F(DigestAuthenticatorTest, TheRequestLineMethodIsHashed) {
  const Challenge challenge = FirstChallenge();
  RefPtr<nsHttpdMethodProviderData> data =
      Run("POST /admin/a HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: DELETE\r\n" +
          Authorization(challenge, "POST", "/admin/a", "00000001"));
  EXPECT_TRUE(data->mUserContext);
}

TEST_F(DigestAuthenticatorTest, HeaderForAnotherSessionProvesNothing) {
  const Challenge victim = FirstChallenge();
  const Challenge attacker = FirstChallenge();
  ASSERT_TRUE(Run("GET /admin/a HTTP/1.1\r\nHost: h\r\n" +
                  Authorization(attacker, "GET", "/admin/a", "00000001"))
                  ->mUserContext);
  // A captured header of the victim's, replayed with the attacker's cookie
  // session and its opaque swapped in.
  Challenge replay = victim;
  replay.opaque = attacker.opaque;
  RefPtr<nsHttpdMethodProviderData> data = Run(
      "GET /admin/a HTTP/1.1\r\nHost: h\r\n" + Authorization(replay, "GET", "/admin/a", "00000001"),
      attacker.nonce);
  EXPECT_FALSE(data->mUserContext);
}

TEST_F(DigestAuthenticatorTest, CookieSessionWithoutDigestStateIsChallenged) {
  nsAutoCString id;
  nsCOMPtr<nsIWebserverSession> session;
  ASSERT_EQ(NS_OK, mSessions->CreateSession(id, getter_AddRefs(session)));
  RefPtr<nsHttpdMethodProviderData> data = Run("GET /admin/a HTTP/1.1\r\nHost: h\r\n", id.get());
  EXPECT_FALSE(data->mUserContext);
  EXPECT_TRUE(ChallengeOf(data).stale);
}

TEST_F(DigestAuthenticatorTest, HostOutsideHostSyntaxIsRefused) {
  for (const char* host : {"h\"x", "h/x", "h x"}) {
    RefPtr<nsHttpdMethodProviderData> data =
        Run(std::string("GET /admin/a HTTP/1.1\r\nHost: ") + host + "\r\n");
    EXPECT_EQ(400, data->Response().Status()) << host;
    EXPECT_FALSE(data->Response().HasHeader("WWW-Authenticate"_ns));
  }
  RefPtr<nsHttpdMethodProviderData> data = Run("GET /admin/a HTTP/1.0\r\n");
  EXPECT_EQ(0, data->Response().Status());
  EXPECT_TRUE(data->Response().HasHeader("WWW-Authenticate"_ns));
}

// Requests of one session on several threads: every one is admitted or
// challenged, none fails, and the sanitizers see no race on its state.
TEST_F(DigestAuthenticatorTest, ThreadsSharingOneSession) {
  const Challenge challenge = FirstChallenge();
  const std::string head = "GET /admin/a HTTP/1.1\r\nHost: h\r\n";
  std::vector<std::string> lines;
  for (int i = 1; i <= 8 * 10; ++i) {
    char nc[9];
    snprintf(nc, sizeof nc, "%08x", i);
    lines.push_back(head + Authorization(challenge, "GET", "/admin/a", nc));
  }
  std::atomic<int> next{0}, admitted{0}, challenged{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i; (i = next++) < int(lines.size());) {
        RefPtr<nsHttpdMethodProviderData> data = Request(lines[i] + "\r\n");
        data->mRealm.AssignLiteral("R");
        data->mAuthDomain.AssignLiteral("/admin");
        mAuthenticator->GetSessionId(data->mHeader, data->mSessionId);
        mSessions->GetSession(data->mSessionId, getter_AddRefs(data->mSession));
        if (NS_FAILED(mAuthenticator->Authenticate(data)))
          ++failed;
        else if (data->mUserContext)
          ++admitted;
        else if (data->Response().HasHeader("WWW-Authenticate"_ns))
          ++challenged;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(int(lines.size()), admitted + challenged);
  EXPECT_GT(admitted.load(), 0);
}

}  // namespace

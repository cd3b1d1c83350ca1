// The redirect of a GET of "/" to another listener, and the hosts it will
// not copy into "Location".
#include <gtest/gtest.h>

#include <string>

#include "EngineServicesFixture.h"
#include "StubMethodProvider.h"
#include "dispatch/RootRedirect.h"
#include "dispatch/nsHttpdProvider.h"
#include "response/nsHttpdResponse.h"

namespace {

constexpr char kTarget[] = "ssl,vemto.webserver.providers.https";

// Starts each test with an open target: enabled, reachable from outside and on port 8443. A test
// then changes one preference at a time, so a different answer can be put down to that change.
class RootRedirectTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    StubMethodProvider::Forget();
    StubMethodProvider::RegisterFor({"GET", "HEAD"});
    mProvider = new nsHttpdProvider();
    ASSERT_EQ(NS_OK, mProvider->Init());
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.providers.https.enabled", true));
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.providers.https.local-only", false));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.providers.https.port", 8443));
  }
  void TearDown() override {
    mProvider = nullptr;
    StubMethodProvider::Forget();
    EngineServicesTest::TearDown();
  }

  // The status and "Location" of a request that names the root redirect.
  std::pair<uint16_t, std::string> Dispatch(const std::string& requestLine,
                                            const std::string& host) {
    RefPtr<nsHttpdMethodProviderData> data =
        Request(requestLine + "\r\nHost: " + host + "\r\n\r\n");
    // The redirect is asked for by the request's data and not by a preference, so it is set on
    // each request before the dispatch.
    data->mRedirectRootTo.AssignLiteral(kTarget);
    EXPECT_EQ(NS_OK, mProvider->DealProvider(data));
    const nsCString* location = data->Response().FindHeader("Location"_ns);
    // A missing header reads as an empty string. The pair (200, "") thus means that the stub
    // answered and no redirect was written.
    return {data->Response().Status(), location ? location->get() : ""};
  }

  RefPtr<nsHttpdProvider> mProvider;
};

TEST_F(RootRedirectTest, RootGetGoesToTheTargetListener) {
  using Answer = std::pair<uint16_t, std::string>;
  EXPECT_EQ(Answer(303, "https://10.0.0.5:8443/"), Dispatch("GET / HTTP/1.1", "10.0.0.5:8080"));
  EXPECT_EQ(Answer(303, "https://[fe80::1]:8443/"), Dispatch("GET / HTTP/1.1", "[fe80::1]:8080"));
  EXPECT_EQ(Answer(303, "https://[fe80::1]:8443/"), Dispatch("GET / HTTP/1.1", "[fe80::1]"));
  EXPECT_EQ(Answer(303, "https://device.local:8443/"), Dispatch("GET / HTTP/1.1", "device.local"));
  // 443 is the default port of https, so the address is written without it.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.providers.https.port", 443));
  EXPECT_EQ(Answer(303, "https://10.0.0.5/"), Dispatch("GET / HTTP/1.1", "10.0.0.5:8080"));
  EXPECT_EQ(0, StubMethodProvider::sCalls);
}

TEST_F(RootRedirectTest, OtherRequestsAndClosedTargetsReachTheProvider) {
  using Answer = std::pair<uint16_t, std::string>;
  // Only a GET of exactly "/" is redirected; a HEAD of the same path goes to the provider.
  EXPECT_EQ(Answer(200, ""), Dispatch("HEAD / HTTP/1.1", "10.0.0.5"));
  EXPECT_EQ(Answer(200, ""), Dispatch("GET /index.html HTTP/1.1", "10.0.0.5"));
  // No usable port: the provider answers instead.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.providers.https.port", 70000));
  EXPECT_EQ(Answer(200, ""), Dispatch("GET / HTTP/1.1", "10.0.0.5"));
  ASSERT_EQ(NS_OK, mPrefs->ClearUserPref("vemto.webserver.providers.https.port"));
  EXPECT_EQ(Answer(200, ""), Dispatch("GET / HTTP/1.1", "10.0.0.5"));
  // A usable port again, so that the next answer depends on "local-only" alone.
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("vemto.webserver.providers.https.port", 8443));
  // Local-only when unset.
  ASSERT_EQ(NS_OK, mPrefs->ClearUserPref("vemto.webserver.providers.https.local-only"));
  EXPECT_EQ(Answer(200, ""), Dispatch("GET / HTTP/1.1", "10.0.0.5"));
  // Opened again for the same reason: only "enabled" may now hold the redirect back.
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.providers.https.local-only", false));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.providers.https.enabled", false));
  EXPECT_EQ(Answer(200, ""), Dispatch("GET / HTTP/1.1", "10.0.0.5"));
  // One call for each of the six requests above, so none was answered on the way to the provider.
  EXPECT_EQ(6, StubMethodProvider::sCalls);
}

// Unlike a closed target, a bad host does not fall through to the provider: the answer is 400
// without a "Location".
TEST_F(RootRedirectTest, HostsOutsideHostSyntaxAreRefused) {
  // In order: a space, a quote, a path, a user part, a port without a name, an open bracket, empty
  // brackets, text after the bracket, a port with a letter in it, and a colon without a port.
  for (const char* host : {"a b", "a\"b", "e.com/x", "e.com@evil", ":8080", "[fe80::1", "[]",
                           "[fe80::1]x", "h:80x", "h:"}) {
    SCOPED_TRACE(host);
    // Checked on its own and through the dispatch, so that a dispatch which skipped the check
    // would be noticed.
    EXPECT_FALSE(vemto::httpengine::IsRedirectableHost(nsDependentCString(host)));
    EXPECT_EQ(std::make_pair(uint16_t(400), std::string()), Dispatch("GET / HTTP/1.1", host));
  }
  EXPECT_EQ(0, StubMethodProvider::sCalls);
}

}  // namespace

// The record's session cookie and its reset between requests.
#include <gtest/gtest.h>

#include "EngineServicesFixture.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"

namespace {

using RecordTest = EngineServicesTest;

// The domain argument ends up as the cookie's Path, and an empty one still writes "Path=". Secure
// follows the connection, while HttpOnly is there in each row. Expiring replaces the id "abc" with
// "none" and adds Max-Age=0, which makes a browser drop the cookie.
TEST_F(RecordTest, SessionCookieNamesPathAndConnection) {
  struct Row {
    bool secure;
    const char* domain;
    bool expire;
    const char* cookie;
  };
  const Row rows[] = {
      {true, "/admin", false, "session=abc;Path=/admin;Secure;HttpOnly"},
      {false, "/admin", true, "session=none;Path=/admin;HttpOnly;Max-Age=0"},
      {false, "", false, "session=abc;Path=;HttpOnly"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cookie);
    RefPtr<nsHttpdMethodProviderData> data = Request("GET / HTTP/1.1\r\n\r\n", row.secure);
    data->mSessionId.AssignLiteral("abc");
    ASSERT_EQ(NS_OK, data->WriteSessionCookie(nsDependentCString(row.domain), row.expire));
    const nsCString* cookie = data->Response().FindHeader("Set-Cookie"_ns);
    ASSERT_TRUE(cookie);
    EXPECT_STREQ(row.cookie, cookie->get());
  }
}

// Fields are given values other than empty, zero or false before the reset, so the checks after it
// can tell a cleared field from a kept one.
TEST_F(RecordTest, ResetDropsTheRequestAndKeepsTheConnection) {
  RefPtr<nsHttpdMethodProviderData> data = Request("GET /a?x HTTP/1.1\r\nhost: h\r\n\r\n", true);
  data->mRealm.AssignLiteral("R");
  data->mRedirectRootTo.AssignLiteral("ssl,vemto.webserver.providers.https");
  data->mMaxRequestSize = 1024;
  data->mKeepAliveMaxRequests = 5;
  data->mAuthDomains.push_back("/admin"_ns);
  data->mTlsSession = true;
  data->mClientCertEmail.AssignLiteral(u"a@b");
  data->mRequestsServed = 3;

  nsCOMPtr<nsIWebserverSessionManager> sessions =
      do_GetService(NS_WEBSERVERSESSIONMANAGER_CONTRACTID);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(NS_OK, sessions->CreateSession(data->mSessionId, getter_AddRefs(data->mSession)));
  data->mSessionCreated = true;
  data->mSessionFromCookie = true;
  // The context below is asked for under the same user name that these preferences set.
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "pw"));
  nsCOMPtr<nsIWebserverContextManager> contexts =
      do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  ASSERT_EQ(NS_OK, contexts->GetContext(u"admin"_ns, "/"_ns, getter_AddRefs(data->mUserContext)));
  ASSERT_TRUE(data->mUserContext);
  data->mAuthDomain.AssignLiteral("/admin");
  // A status other than zero, so that the zero expected after the reset shows that the response
  // was reset along with the record.
  data->Response().SetStatus(404);

  data->Reset();
  // What belongs to one request must go: a session, user context or auth domain left behind would
  // be carried into the next request on the same connection.
  EXPECT_FALSE(data->mSession);
  EXPECT_FALSE(data->mUserContext);
  EXPECT_FALSE(data->mTransaction);
  EXPECT_FALSE(data->mMethodProvider);
  EXPECT_TRUE(data->mSessionId.IsEmpty());
  EXPECT_TRUE(data->mAuthDomain.IsEmpty());
  EXPECT_FALSE(data->mSessionCreated);
  EXPECT_FALSE(data->mSessionFromCookie);
  EXPECT_EQ(0, data->Response().Status());
  nsAutoCString host;
  // The header object is still there to be asked after the reset, but the "host: h" line parsed
  // from the request is gone from it.
  data->mHeader->GetHeader("host"_ns, host);
  EXPECT_TRUE(host.IsEmpty());

  // From here on, what must outlast a request: the realm, redirect, limits and auth domains, then
  // what is known of the connection, its TLS state and client certificate address. The count of 3
  // requests served must neither restart nor advance, as Reset is not what counts them.
  EXPECT_STREQ("R", data->mRealm.get());
  EXPECT_STREQ("ssl,vemto.webserver.providers.https", data->mRedirectRootTo.get());
  EXPECT_EQ(1024u, data->mMaxRequestSize);
  EXPECT_EQ(5u, data->mKeepAliveMaxRequests);
  EXPECT_EQ(1u, data->mAuthDomains.size());
  EXPECT_TRUE(data->mSecure);
  EXPECT_TRUE(data->mTlsSession);
  EXPECT_TRUE(data->mClientCertEmail.EqualsLiteral(u"a@b"));
  EXPECT_EQ(3u, data->mRequestsServed);
}

}  // namespace

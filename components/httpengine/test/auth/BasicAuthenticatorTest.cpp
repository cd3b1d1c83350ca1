// Basic credentials checked through the server core's context manager: who
// is admitted, and that everyone else gets the challenge.
#include <gtest/gtest.h>
#include <plbase64.h>

#include <string>

#include "EngineServicesFixture.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIWebserverContext.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"

namespace {

// With no destination given, PL_Base64Encode allocates a terminated string, which is copied into
// the result and then released.
std::string Base64(const std::string& text) {
  char* encoded = PL_Base64Encode(text.data(), text.size(), nullptr);
  std::string result(encoded);
  free(encoded);
  return result;
}

class BasicAuthenticatorTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
    // The colon inside the password checks where credentials are split: "admin:se:cret" must be
    // cut at its first colon, into user "admin" and password "se:cret".
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "se:cret"));
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.password-crypted", false));
    mAuthenticator = do_GetService(NS_HTTPDBASICAUTHENTICATOR_CONTRACTID);
    ASSERT_TRUE(mAuthenticator);
  }
  void TearDown() override {
    mAuthenticator = nullptr;
    EngineServicesTest::TearDown();
  }

  // The record after authentication; an empty value sends no header.
  RefPtr<nsHttpdMethodProviderData> Authenticate(const std::string& authorization) {
    std::string head = "GET /admin/x HTTP/1.1\r\n";
    // This line break ends the header only; the one added in the next statement is the empty line
    // that ends the request head.
    if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "\r\n");
    // The authenticator is called directly here, so the test supplies the realm itself. The
    // challenge is expected to repeat it.
    data->mRealm.AssignLiteral("R");
    // NS_OK is expected for refused credentials too: a refusal shows as a null mUserContext and a
    // challenge header, not as an error code.
    EXPECT_EQ(NS_OK, mAuthenticator->Authenticate(data));
    return data;
  }

  nsCOMPtr<nsIHttpdAuthenticator> mAuthenticator;
};

// The scheme name counts in any letter case, and several spaces may stand before the credentials.
// Admission also means that no challenge is left in the response.
TEST_F(BasicAuthenticatorTest, TheUsersCredentialsAdmit) {
  for (const std::string& value :
       {"Basic " + Base64("admin:se:cret"), "basic    " + Base64("admin:se:cret"),
        "BASIC " + Base64("admin:se:cret")}) {
    SCOPED_TRACE(value);
    RefPtr<nsHttpdMethodProviderData> data = Authenticate(value);
    ASSERT_TRUE(data->mUserContext);
    nsAutoString user;
    data->mUserContext->GetUserName(user);
    EXPECT_TRUE(user.EqualsLiteral(u"admin"));
    EXPECT_FALSE(data->Response().HasHeader("WWW-Authenticate"_ns));
    EXPECT_EQ(0, data->Response().Status());  // the loop sets 401, never the authenticator
  }
}

// Some rows are near misses of the right credentials. "adminse:cret" is the user name and password
// run together without their colon, so it splits into user "adminse" and password "cret";
// "admin:se" would get in if the stored password were cut at its own colon. "Basicx" carries the
// right credentials and fails on the scheme alone.
TEST_F(BasicAuthenticatorTest, EverythingElseIsChallenged) {
  const std::string values[] = {
      "",                                        // no header
      "Basic " + Base64(":se:cret"),             // empty user name
      "Basic " + Base64("adminse:cret"),         // another user
      "Basic " + Base64("admin"),                // no colon
      "Basic " + Base64("admin:se"),             // the password cut at its colon
      "Basic " + Base64("admin:wrong"),          //
      "Basic !!not*base64",                      //
      "Basic ",                                  //
      "Basicx" + Base64("admin:se:cret"),        // another scheme
      "Digest username=\"admin\", realm=\"R\"",  //
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    RefPtr<nsHttpdMethodProviderData> data = Authenticate(value);
    EXPECT_FALSE(data->mUserContext);
    // The pointer is null when the header is absent, so it is asserted before the whole value is
    // compared.
    const nsCString* challenge = data->Response().FindHeader("WWW-Authenticate"_ns);
    ASSERT_TRUE(challenge);
    EXPECT_STREQ("Basic realm=\"R\", charset=\"UTF-8\"", challenge->get());
    EXPECT_EQ(0, data->Response().Status());
  }
}

// A client that reads the challenge's charset sends UTF-8; one that does
// not, the scheme's default ISO-8859-1: the same password admits in both.
TEST_F(BasicAuthenticatorTest, APasswordBeyondAsciiAdmitsInUtf8AndInLatin1) {
  // The preference holds the password in UTF-8, where the letter U+00E4 is the two bytes C3 A4; in
  // ISO-8859-1 it is the single byte E4. The third row encodes twice: C3 and A4, each taken as a
  // letter, become C3 83 and C2 A4, and that must not match.
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "p\xc3\xa4ssword"));
  const struct {
    std::string credentials;
    bool admitted;
  } cases[] = {
      {"admin:p\xc3\xa4ssword", true},           // UTF-8
      {"admin:p\xe4ssword", true},               // ISO-8859-1
      {"admin:p\xc3\x83\xc2\xa4ssword", false},  // UTF-8 of the ISO-8859-1 reading of UTF-8
      {"admin:password", false},                 //
      {"admin:p\xe4\xe4ssword", false},          //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials);
    RefPtr<nsHttpdMethodProviderData> data = Authenticate("Basic " + Base64(c.credentials));
    EXPECT_EQ(c.admitted, bool(data->mUserContext));
  }
}

TEST_F(BasicAuthenticatorTest, TheRealmGoesOutAsAQuotedString) {
  RefPtr<nsHttpdMethodProviderData> data = Request("GET /admin/x HTTP/1.1\r\n\r\n");
  data->mRealm.AssignLiteral("a\"b\\");
  ASSERT_EQ(NS_OK, mAuthenticator->Authenticate(data));
  const nsCString* challenge = data->Response().FindHeader("WWW-Authenticate"_ns);
  ASSERT_TRUE(challenge);
  EXPECT_STREQ(R"(Basic realm="a\"b\\", charset="UTF-8")", challenge->get());
}

// Even with valid credentials in the header, GetSessionId must succeed without writing to its
// argument. The id starts out non-empty so that clearing it would show as well as replacing it.
TEST_F(BasicAuthenticatorTest, SessionIdIsLeftAlone) {
  RefPtr<nsHttpdMethodProviderData> data =
      Request("GET / HTTP/1.1\r\nAuthorization: Basic " + Base64("admin:se:cret") + "\r\n\r\n");
  nsAutoCString id("kept"_ns);
  EXPECT_EQ(NS_OK, mAuthenticator->GetSessionId(data->mHeader, id));
  EXPECT_STREQ("kept", id.get());
}

}  // namespace

/*
 * Tests password contexts in both forms, plain password and stored hash, against Digest and Basic
 * logins. PasswordContextTest makes a new context for each test; a test gives it credentials with
 * SetPassword or SetCryptedPassword and then goes through Digest, Authenticate or Check. Digest
 * requests start from the defaults of DigestInput, which form the RFC 2617 example, and change
 * single fields. The stored hash is the Base64 form of HA1, so both kinds of credentials must lead
 * to the same responses. For Basic logins the hash is made from the realm preference instead of a
 * realm in the request.
 */
#include "IdentityTestFixture.h"
#include "identity/nsWebserverPasswordContext.h"
#include "nsComponentManagerUtils.h"
#include "nsIWebserverPasswordContext.h"

namespace {

constexpr char kRealmPref[] = "vemto.webserver.realm";

// RFC 2617, section 3.5: the worked example, and what an independent
// implementation (Python's hashlib) gives for the other forms of the same
// request:
//   HA1 = md5("Mufasa:testrealm@host.com:Circle Of Life"), HA2 = md5("GET:/dir/index.html")
//   RFC 2617: md5(HA1:nonce:nc:cnonce:qop:HA2); RFC 2069: md5(HA1:nonce:HA2)
//   MD5-sess: HA1' = md5(HA1:nonce:cnonce), then as above
constexpr char kUser[] = "Mufasa";
constexpr char kRealm[] = "testrealm@host.com";
constexpr char16_t kPassword[] = u"Circle Of Life";
constexpr char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr char kUri[] = "/dir/index.html";
constexpr char kRfc2617Response[] = "6629fae49393a05397450978507c4ef1";
// base64(md5("Mufasa:testrealm@host.com:Circle Of Life"))
constexpr char kStoredHash[] = "k551eO2ePFGKRSrO52O86Q==";

// The defaults are the complete RFC 2617 request, so a case names only what it changes. An absent
// field is written as "" and not as null, since the pointers go into nsDependentCString.
struct DigestInput {
  const char* user = kUser;
  const char* algorithm = "MD5";
  const char* realm = kRealm;
  const char* nonce = kNonce;
  const char* qop = "auth";
  const char* cnonce = "0a4f113b";
  const char* nc = "00000001";
  const char* method = "GET";
  const char* uri = kUri;
};

class PasswordContextTest : public IdentityTest {
 protected:
  // The realm preference matches the realm of the example request. The context can be created only
  // after the base SetUp has registered its class.
  void SetUp() override {
    IdentityTest::SetUp();
    SetString(kRealmPref, kRealm);
    mContext = NewContext();
  }
  void TearDown() override {
    mContext = nullptr;
    IdentityTest::TearDown();
  }
  // Goes through do_CreateInstance, not do_GetService, so every call gives a separate context
  // without credentials from another test.
  nsCOMPtr<nsIWebserverPasswordContext> NewContext() {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIWebserverPasswordContext> context =
        do_CreateInstance(NS_WEBSERVERPASSWORDCONTEXT_CONTRACTID, &rv);
    EXPECT_EQ(NS_OK, rv);
    return context;
  }
  nsresult Digest(const DigestInput& in, nsACString& response) {
    return mContext->CalculateDigest(nsDependentCString(in.user), nsDependentCString(in.algorithm),
                                     nsDependentCString(in.realm), nsDependentCString(in.nonce),
                                     nsDependentCString(in.qop), nsDependentCString(in.cnonce),
                                     nsDependentCString(in.nc), nsDependentCString(in.method),
                                     nsDependentCString(in.uri), response);
  }
  // A response that does not match is NS_OK with a false flag. An error code fails the test, so
  // this helper is for credentials from which a digest can be made.
  bool Authenticate(const DigestInput& in, const char* response) {
    bool matches = false;
    EXPECT_EQ(NS_OK, mContext->DigestAuthenticate(
                         nsDependentCString(in.user), nsDependentCString(in.algorithm),
                         nsDependentCString(in.realm), nsDependentCString(in.nonce),
                         nsDependentCString(in.qop), nsDependentCString(in.cnonce),
                         nsDependentCString(in.nc), nsDependentCString(in.method),
                         nsDependentCString(in.uri), nsDependentCString(response), &matches));
    return matches;
  }
  // The flag starts as true, so a CheckPassword that returned without writing it would look like
  // an accepted password and fail the refusal tests.
  bool Check(const char16_t* password) {
    bool matches = true;
    EXPECT_EQ(NS_OK, mContext->CheckPassword(nsDependentString(password), &matches));
    return matches;
  }

  nsCOMPtr<nsIWebserverPasswordContext> mContext;
};

TEST_F(PasswordContextTest, DigestResponses) {
  // Gives a copy of the default request with one change made to it, which lets the table below
  // hold finished inputs.
  const auto with = [](auto change) {
    DigestInput in;
    change(in);
    return in;
  };
  // The crypted column picks the setter used. A null expected value means that the exact response
  // is not given, only that it must differ from the RFC 2617 one.
  const struct {
    const char* what;
    bool crypted;
    DigestInput input;
    const char* expected;
  } cases[] = {
      {"RFC 2617 example", false, DigestInput{}, kRfc2617Response},
      {"no algorithm means MD5", false, with([](DigestInput& i) { i.algorithm = ""; }),
       kRfc2617Response},
      {"md5-sess in lower case is plain MD5", false,
       with([](DigestInput& i) { i.algorithm = "md5-sess"; }), kRfc2617Response},
      {"MD5-sess", false, with([](DigestInput& i) { i.algorithm = "MD5-sess"; }),
       "8e3825c57e897f5a0dec6c2d4e5059d0"},
      {"qop without nc: RFC 2069", false, with([](DigestInput& i) { i.nc = ""; }),
       "670fd8c2df070c60b045671b8b24ff02"},
      {"no qop: RFC 2069", false, with([](DigestInput& i) { i.qop = ""; }),
       "670fd8c2df070c60b045671b8b24ff02"},
      {"MD5-sess, RFC 2069", false, with([](DigestInput& i) {
         // The session form takes the cnonce into HA1' even though the empty qop keeps it out of
         // the outer hash: md5(HA1':nonce:HA2) with HA1' = md5(HA1:nonce:cnonce). Without a cnonce
         // the result would be another one.
         i.algorithm = "MD5-sess";
         i.cnonce = "0a4f113b";
         i.qop = "";
       }),
       "4726bc10c33fa6cb357eb27807b1cce8"},
      {"empty method", false, with([](DigestInput& i) { i.method = ""; }),
       "376602cfd2f4e8e5e78b948a85263e85"},
      {"another realm changes it", false, with([](DigestInput& i) { i.realm = "elsewhere"; }),
       nullptr},
      {"crypted", true, DigestInput{}, kRfc2617Response},
      {"crypted ignores user and realm", true, with([](DigestInput& i) {
         // The stored hash already is HA1, with user, realm and password folded in, so the names
         // sent in the request cannot change the response. In the plain form above, another realm
         // does change it.
         i.user = "someone";
         i.realm = "elsewhere";
       }),
       kRfc2617Response},
      {"crypted MD5-sess", true, with([](DigestInput& i) { i.algorithm = "MD5-sess"; }),
       "8e3825c57e897f5a0dec6c2d4e5059d0"},
  };
  for (const auto& c : cases) {
    // Both branches have to arrive at the same HA1. The context is shared by all rows, so the
    // credentials are set again each time and a plain row never runs on those of a crypted one.
    if (c.crypted)
      ASSERT_EQ(NS_OK, mContext->SetCryptedPassword(u"Mufasa"_ns, nsDependentCString(kStoredHash)));
    else
      ASSERT_EQ(NS_OK, mContext->SetPassword(u"Mufasa"_ns, nsDependentString(kPassword)));
    nsAutoCString response;
    ASSERT_EQ(NS_OK, Digest(c.input, response)) << c.what;
    if (c.expected) {
      EXPECT_STREQ(c.expected, response.get()) << c.what;
      // The calculated response is also offered as a client would send it, which ties
      // DigestAuthenticate to the same calculation.
      EXPECT_TRUE(Authenticate(c.input, c.expected)) << c.what;
    } else {
      // The changed realm has to count twice: the calculated response is a different one, and the
      // response for the original realm is refused.
      EXPECT_STRNE(kRfc2617Response, response.get()) << c.what;
      EXPECT_FALSE(Authenticate(c.input, kRfc2617Response)) << c.what;
    }
  }
}

TEST_F(PasswordContextTest, DigestAuthenticationRefusesNearMisses) {
  ASSERT_EQ(NS_OK, mContext->SetPassword(u"Mufasa"_ns, nsDependentString(kPassword)));
  DigestInput in;
  // The response must equal the 32 lower-case hex digits exactly. The list holds the upper-case
  // form, 31 digits, 33 digits, a changed last digit and nothing at all.
  const char* refused[] = {
      "6629FAE49393A05397450978507C4EF1",  // the right digits in upper case
      "6629fae49393a05397450978507c4ef",   // one digit short
      "6629fae49393a05397450978507c4ef10", "6629fae49393a05397450978507c4ef2", "",
  };
  for (const char* response : refused) EXPECT_FALSE(Authenticate(in, response)) << response;

  // UTF-8 bytes of the password enter HA1 (independently: md5 over the UTF-8 text).
  ASSERT_EQ(NS_OK, mContext->SetPassword(u"Mufasa"_ns, u"p\u00e4ssw\u00f6rd"_ns));
  EXPECT_TRUE(Authenticate(in, "9a392c05f5970f2a7760746fea3bcc1b"));
}

TEST_F(PasswordContextTest, StoredHashThatIsNotOneFailsTheDigest) {
  // Not Base64, nothing, and Base64 of 3, 15 and 18 bytes: HA1 is 16 bytes.
  const char* broken[] = {"not base64!", "", "AAAA", "AAAAAAAAAAAAAAAAAAAA",
                          "AAAAAAAAAAAAAAAAAAAAAAAA"};
  // The text length alone does not tell a good hash: 24 characters without padding decode to 18
  // bytes, while a real one has 24 characters ending in "==" and decodes to 16. The decoded length
  // has to be checked.
  for (const char* stored : broken) {
    // The setter takes any text and returns NS_OK; a broken hash shows only when a digest is asked
    // for.
    ASSERT_EQ(NS_OK, mContext->SetCryptedPassword(u"Mufasa"_ns, nsDependentCString(stored)));
    nsAutoCString response("untouched");
    EXPECT_TRUE(NS_FAILED(Digest(DigestInput{}, response))) << stored;
    EXPECT_TRUE(response.EqualsLiteral("untouched")) << stored;
  }
}

TEST_F(PasswordContextTest, BasicPasswordIsCaseSensitive) {
  ASSERT_EQ(NS_OK, mContext->SetPassword(u"admin"_ns, u"Secret"_ns));
  EXPECT_TRUE(Check(u"Secret"));
  // A changed case, an extra space, a missing last letter and an empty password are all refused,
  // so neither trimming nor a prefix match is allowed.
  for (const char16_t* wrong : {u"secret", u"SECRET", u"Secret ", u"Secre", u""})
    EXPECT_FALSE(Check(wrong));
}

TEST_F(PasswordContextTest, BasicPasswordAgainstTheStoredHash) {
  // Replaces the realm from SetUp after the context was made, so the context must read the
  // preference when it checks and not when it is created.
  SetString(kRealmPref, "vemto");
  // base64(md5("admin:vemto:secret")) and base64(md5("admin:vemto:p?ssw?rd"))
  ASSERT_EQ(NS_OK, mContext->SetCryptedPassword(u"admin"_ns, "YUiinqyxp7QiH8WGBOyPdL=="_ns));
  EXPECT_TRUE(Check(u"secret"));
  EXPECT_FALSE(Check(u"Secret"));
  EXPECT_FALSE(Check(u""));

  // A password outside ASCII is not taken for its lossy ASCII form.
  ASSERT_EQ(NS_OK, mContext->SetCryptedPassword(u"admin"_ns, "TVQ2A7AplI/OOUESpyXnqt=="_ns));
  EXPECT_TRUE(Check(u"p?ssw?rd"));
  // If each letter outside ASCII were turned into '?' before hashing, this password would become
  // "p?ssw?rd" and match the stored hash.
  EXPECT_FALSE(Check(u"p\u00e4ssw\u00f6rd"));

  // Without a realm no hash can be made, and nothing matches, not even an
  // empty stored hash.
  Clear(kRealmPref);
  // The same hash and password matched above, so the missing realm is the only reason for the
  // refusal. Check also requires NS_OK here, not an error.
  ASSERT_EQ(NS_OK, mContext->SetCryptedPassword(u"admin"_ns, "YUiinqyxp7QiH8WGBOyPdL=="_ns));
  EXPECT_FALSE(Check(u"secret"));
  // A failed hash may leave an empty string behind. Comparing it with the empty stored hash would
  // let anyone in, so the failure itself has to refuse.
  ASSERT_EQ(NS_OK, mContext->SetCryptedPassword(u"admin"_ns, ""_ns));
  EXPECT_FALSE(Check(u""));

  // The two forms are kept apart; each setter picks its own.
  ASSERT_EQ(NS_OK, mContext->SetPassword(u"admin"_ns, u"plain"_ns));
  // The realm is still cleared at this point: the plain form compares the password directly and
  // needs no hash.
  EXPECT_TRUE(Check(u"plain"));
}

TEST_F(PasswordContextTest, UserNameBagAndError) {
  nsAutoString name;
  ASSERT_EQ(NS_OK, mContext->GetUserName(name));
  EXPECT_TRUE(name.IsEmpty());
  // The code starts as 1 and the description below as "x", so a getter that wrote nothing would
  // not pass for one that reports the empty defaults.
  uint16_t code = 1;
  ASSERT_EQ(NS_OK, mContext->GetErrorCode(&code));
  EXPECT_EQ(0, code);
  nsAutoCString description("x");
  ASSERT_EQ(NS_OK, mContext->GetErrorDescription(description));
  EXPECT_TRUE(description.IsEmpty());

  // The name is copied into the property bag under "username", but the bag is not its source:
  // writing "intruder" to that key must leave GetUserName at "admin".
  ASSERT_EQ(NS_OK, mContext->SetUserName(u"admin"_ns));
  nsAutoString inBag;
  ASSERT_EQ(NS_OK, mContext->GetPropertyAsAString(u"username"_ns, inBag));
  EXPECT_TRUE(inBag.EqualsLiteral(u"admin"));
  ASSERT_EQ(NS_OK, mContext->SetPropertyAsAString(u"username"_ns, u"intruder"_ns));
  ASSERT_EQ(NS_OK, mContext->GetUserName(name));
  EXPECT_TRUE(name.EqualsLiteral(u"admin"));

  ASSERT_EQ(NS_OK, mContext->SetErrorCode(7));
  // The description is kept as bytes, so the two-byte UTF-8 letter has to come back unchanged.
  ASSERT_EQ(NS_OK, mContext->SetErrorDescription("caf\xc3\xa9 closed"_ns));
  ASSERT_EQ(NS_OK, mContext->GetErrorCode(&code));
  ASSERT_EQ(NS_OK, mContext->GetErrorDescription(description));
  EXPECT_EQ(7, code);
  EXPECT_STREQ("caf\xc3\xa9 closed", description.get());

  // Both pointers are got from the same context, so a property deleted through one interface must
  // be gone when asked for through the other.
  nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(mContext);
  nsCOMPtr<nsIWebserverContext> generic = do_QueryInterface(mContext);
  ASSERT_TRUE(writable);
  ASSERT_TRUE(generic);
  EXPECT_EQ(NS_OK, writable->DeleteProperty(u"username"_ns));
  // Starts as true, so HasKey has to write false itself for the test to pass.
  bool has = true;
  ASSERT_EQ(NS_OK, generic->HasKey(u"username"_ns, &has));
  EXPECT_FALSE(has);
}

}  // namespace

/*
 * Tests the hashing, text conversion and cipher calls of the webserver crypto service, and the
 * comparison function used beside it. Hashing combines the user and password arguments with the
 * realm preference, so CryptoTest sets a realm before it gets the service, and single tests change
 * or clear it between calls. Failing conversions and hashes must leave the output string alone,
 * which is why such strings start as "untouched". Creation on a worker thread has a fixture of its
 * own, and the comparison tests need no component model at all.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "IdentityTestFixture.h"
#include "identity/nsWebserverCrypto.h"
#include "nsIWebserverCrypto.h"
#include "nsServiceManagerUtils.h"
#include "vemto/PasswordCipherTesting.h"

namespace {

constexpr char kRealmPref[] = "vemto.webserver.realm";

class CryptoTest : public IdentityTest {
 protected:
  // The base SetUp comes first because it starts the component model and registers the class that
  // do_GetService looks up.
  void SetUp() override {
    IdentityTest::SetUp();
    SetString(kRealmPref, "vemto");
    mCrypto = do_GetService(NS_WEBSERVERCRYPTO_CONTRACTID);
    ASSERT_TRUE(mCrypto);
  }
  // The service is let go before the base TearDown shuts the component model down.
  void TearDown() override {
    mCrypto = nullptr;
    IdentityTest::TearDown();
  }
  nsresult Hash(const nsAString& user, const nsAString& password, nsACString& hash) {
    return mCrypto->HashPassword(user, password, hash);
  }
  nsCOMPtr<nsIWebserverCrypto> mCrypto;
};

// Expected values from an independent implementation:
//   python3 -c 'import hashlib,base64; print(base64.b64encode(hashlib.md5(
//       "user:realm:password".encode("utf-8")).digest()).decode())'
TEST_F(CryptoTest, HashIsBase64OfMd5OverUserRealmAndPassword) {
  // Most rows change one input of the first, so the realm and the letter case of user and password
  // are each seen to count. An MD5 digest has 16 bytes, which Base64 writes as 24 characters
  // ending in "==". Empty user and password are hashed like others, not refused.
  const struct {
    const char16_t* user;
    const char* realm;
    const char16_t* password;
    const char* expected;
  } cases[] = {
      {u"admin", "vemto", u"secret", "YUiinqyxp7QiH8WGBOyPdL=="},
      {u"", "vemto", u"", "6lpGGMWL+h+6pfwxYJhbgQ=="},  // ":vemto:"
      {u"admin", "other realm", u"secret", "yzedC1DGue9m1j13/9ymMO=="},
      {u"Admin", "vemto", u"secret", "1evl5FFPdC0ClJ0JA0bGHW=="},
      {u"admin", "vemto", u"Secret", "ap2XABT7xe+QPxd3u7Hy8l=="},
      // Outside ASCII the UTF-8 bytes are hashed, so these two differ.
      {u"admin", "vemto", u"p\u00e4ssw\u00f6rd", "KtkTRUN1asYqtvmamYPWyg=="},
      {u"admin", "vemto", u"p\u00e4ssword", "QoUtieKEcUB3bfFq7f7IRw=="},
  };
  for (const auto& c : cases) {
    SetString(kRealmPref, c.realm);  // read at every call
    nsAutoCString hash;
    ASSERT_EQ(NS_OK, Hash(nsDependentString(c.user), nsDependentString(c.password), hash))
        << c.expected;
    EXPECT_STREQ(c.expected, hash.get());
  }
}

TEST_F(CryptoTest, HashingRefusesWhatItCannotDoExactly) {
  nsAutoCString hash("untouched");
  Clear(kRealmPref);
  EXPECT_TRUE(NS_FAILED(Hash(u"admin"_ns, u"secret"_ns, hash))) << "no realm";
  EXPECT_TRUE(hash.EqualsLiteral("untouched"));

  SetString(kRealmPref, "vemto");
  // 0xD800 is the first half of a surrogate pair and u'w' is no second half, so the text has no
  // valid UTF-8 form. Replacing the bad unit would give different passwords the same hash; an
  // error avoids that. The final 0 ends the string for nsDependentString.
  const char16_t loneSurrogate[] = {u'p', 0xD800, u'w', 0};
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, Hash(u"admin"_ns, nsDependentString(loneSurrogate), hash));
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, Hash(nsDependentString(loneSurrogate), u"secret"_ns, hash));
  EXPECT_TRUE(hash.EqualsLiteral("untouched"));
}

TEST_F(CryptoTest, ConversionsAreUtf8AndStrict) {
  nsAutoCString bytes;
  // Both non-ASCII letters take two bytes in UTF-8, so four UTF-16 units become six bytes.
  ASSERT_EQ(NS_OK, mCrypto->ConvertFromUnicode(u"gr\u00fc\u00df"_ns, bytes));
  EXPECT_STREQ("gr\xc3\xbc\xc3\x9f", bytes.get());
  nsAutoString text;
  ASSERT_EQ(NS_OK, mCrypto->ConvertToUnicode(bytes, text));
  EXPECT_TRUE(text.Equals(u"gr\u00fc\u00df"_ns));

  // In order: a byte that UTF-8 never uses, a sequence cut off after its lead byte, an overlong
  // form and an encoded surrogate.
  const char* malformed[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80"};
  for (const char* m : malformed) {
    text.AssignLiteral(u"untouched");
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, mCrypto->ConvertToUnicode(nsDependentCString(m), text)) << m;
    EXPECT_TRUE(text.EqualsLiteral(u"untouched"));
  }
}

TEST_F(CryptoTest, CipherOperationsPassThrough) {
  nsAutoCString cipherText;
  ASSERT_EQ(NS_OK, mCrypto->EncipherPassword("pw"_ns, "admin"_ns, cipherText));
  nsAutoCString password;
  ASSERT_EQ(NS_OK, mCrypto->DecipherPassword(cipherText, "admin"_ns, password));
  EXPECT_TRUE(password.EqualsLiteral("pw"));
  bool matches = false;
  ASSERT_EQ(NS_OK, mCrypto->CheckPassword(cipherText, "admin"_ns, "pw"_ns, &matches));
  EXPECT_TRUE(matches);

  // Left on at the end of the test; IdentityTest::TearDown switches it off.
  vemto::SetPasswordCipherFailureForTest(true);
  EXPECT_EQ(NS_ERROR_FAILURE, mCrypto->DecipherPassword(cipherText, "admin"_ns, password));
  // The cipher interface must lead back to the same object, not to a separate cipher.
  nsCOMPtr<nsIPasswordCipher> asCipher = do_QueryInterface(mCrypto);
  EXPECT_EQ(mCrypto.get(), static_cast<nsIWebserverCrypto*>(asCipher.get()));
}

// CryptoTest would not do here: its SetUp already gets the service on the main thread, and the
// worker would then find it made.
class CryptoCreationTest : public IdentityTest {};

TEST_F(CryptoCreationTest, CreatedFromAWorkerWhileTheMainThreadWaits) {
  // The main thread blocks without running its events: creating the
  // service must not need it.
  SetString(kRealmPref, "vemto");
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  nsresult result = NS_ERROR_UNEXPECTED;
  std::thread worker([&] {
    nsresult rv = NS_OK;
    const nsCID cid = NS_WEBSERVERCRYPTO_CID;
    nsCOMPtr<nsIWebserverCrypto> crypto = do_GetService(cid, &rv);
    std::lock_guard<std::mutex> guard(lock);
    // A null service counts as a failure even if rv says NS_OK.
    result = crypto ? rv : NS_ERROR_FAILURE;
    finished = true;
    done.notify_one();
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    // The wait gives up the mutex while it blocks, so the worker can store its result. The
    // predicate covers a worker that finishes before the wait begins, as well as spurious wakeups,
    // and the limit of 20 seconds lets a stuck creation be reported.
    done.wait_for(guard, std::chrono::seconds(20), [&] { return finished; });
    EXPECT_TRUE(finished) << "creation waited for the main thread";
  }
  worker.join();
  EXPECT_EQ(NS_OK, result);
}

// Runs each pair through the 8-bit and the 16-bit form. The "abab" and "ab" rows would catch a
// comparison that starts the shorter text again from its beginning and forgets the lengths. Only
// the result is tested, not the time taken.
TEST(ConstantTimeEqualsTest, SameBytesOnly) {
  const struct {
    const char* expected;
    const char* offered;
    bool equal;
  } cases[] = {
      {"secret", "secret", true},
      {"", "", true},
      {"secret", "Secret", false},
      {"secret", "secre", false},
      {"secret", "secrets", false},
      {"secret", "", false},
      {"", "x", false},
      {"abab", "ab", false},
      {"ab", "abab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.equal, vemto::webserver::ConstantTimeEquals(nsDependentCString(c.expected),
                                                            nsDependentCString(c.offered)))
        << c.expected << " / " << c.offered;
    EXPECT_EQ(c.equal, vemto::webserver::ConstantTimeEquals(NS_ConvertASCIItoUTF16(c.expected),
                                                            NS_ConvertASCIItoUTF16(c.offered)))
        << c.expected << " / " << c.offered;
  }
}

}  // namespace

/*
 * Checks that an enciphered password can be read back only with the same user and key, and that
 * each kind of refusal has its own result code. The fixture gets the cipher once the component
 * model runs, and Encipher and Decipher wrap its calls for std::string. The key is the file
 * cipher.key in the profile, which the tests read and alter between calls.
 */
#include <sys/stat.h>

#include <string>

#include "HostServicesFixture.h"
#include "nsIPasswordCipher.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/PasswordCipherTesting.h"

namespace {

const nsCID kPasswordCipherCID = NS_PASSWORDCIPHER_CID;

class PasswordCipherTest : public HostServicesTest {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    mCipher = do_GetService(kPasswordCipherCID);
    ASSERT_TRUE(mCipher);
  }
  void TearDown() override {
    // The switch is set by a free function and not on mCipher, so it is cleared here lest it reach
    // the next test.
    vemto::SetPasswordCipherFailureForTest(false);
    // The reference is dropped before the base shuts the component model down.
    mCipher = nullptr;
    HostServicesTest::TearDown();
  }
  std::string Encipher(const char* password, const char* user) {
    nsAutoCString text;
    EXPECT_EQ(NS_OK, mCipher->EncipherPassword(nsDependentCString(password),
                                               nsDependentCString(user), text));
    return text.get();
  }
  // Whatever the result, password takes what out holds, so after a failure it does not keep its
  // old value.
  nsresult Decipher(const std::string& text, const char* user, std::string& password) {
    nsAutoCString out;
    nsresult rv =
        mCipher->DecipherPassword(nsDependentCString(text.c_str()), nsDependentCString(user), out);
    password = out.get();
    return rv;
  }
  nsCOMPtr<nsIPasswordCipher> mCipher;
};

TEST_F(PasswordCipherTest, RoundTripBoundToUserAndKey) {
  // The two escaped bytes are one UTF-8 letter, so the round trip covers more than ASCII. The t
  // after them is no hex digit and so ends the escape.
  const std::string text = Encipher("s3cr\xc3\xa9t", "admin");
  EXPECT_EQ(std::string::npos, text.find("s3cr"));
  EXPECT_NE(text, Encipher("s3cr\xc3\xa9t", "admin")) << "a fresh nonce every time";
  std::string password;
  ASSERT_EQ(NS_OK, Decipher(text, "admin", password));
  EXPECT_EQ("s3cr\xc3\xa9t", password);
  ASSERT_EQ(NS_OK, Decipher(Encipher("", "admin"), "admin", password));
  EXPECT_EQ("", password);

  bool matches = false;
  ASSERT_EQ(NS_OK, mCipher->CheckPassword(nsDependentCString(text.c_str()), "admin"_ns,
                                          "s3cr\xc3\xa9t"_ns, &matches));
  EXPECT_TRUE(matches);
  ASSERT_EQ(NS_OK, mCipher->CheckPassword(nsDependentCString(text.c_str()), "admin"_ns, "s3cr"_ns,
                                          &matches));
  EXPECT_FALSE(matches);

  // Tampering anywhere or the wrong user: a clean failure. A text that is
  // no cipher text at all (so perhaps a password kept in clear) is told
  // apart from one that is but does not decipher.
  std::string flipped = text;
  // The letter put in always differs from the one there: A becomes B, anything else becomes A.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  // A change to the first character makes it no cipher text at all, while the change in the middle
  // leaves one that does not decipher.
  const std::string otherVersion = "B" + text.substr(1);
  constexpr nsresult kSpoilt = NS_ERROR_FAILURE, kNotCipherText = NS_ERROR_ILLEGAL_VALUE;
  // The two cuts are judged differently: four characters off the end still leave a cipher text, if
  // a spoilt one, but the first 36 characters alone are too few to be one.
  const struct {
    std::string text;
    const char* user;
    nsresult expected;
  } refused[] = {
      {text, "Admin", kSpoilt},
      {text, "", kSpoilt},
      {flipped, "admin", kSpoilt},
      {text.substr(0, text.size() - 4), "admin", kSpoilt},
      {"", "admin", kNotCipherText},
      {"!!!!", "admin", kNotCipherText},
      {"AAAA", "admin", kNotCipherText},
      {"PrefClear4!", "admin", kNotCipherText},
      {text.substr(0, 36), "admin", kNotCipherText},  // shorter than nonce and tag
      {otherVersion, "admin", kNotCipherText},
      {text + "=", "admin", kNotCipherText},
  };
  for (const auto& c : refused) {
    password = "untouched";
    EXPECT_EQ(c.expected, Decipher(c.text, c.user, password)) << c.text << " " << c.user;
  }

  // Another key (another profile's) cannot read it.
  const std::string keyPath = mProfile + "/cipher.key";
  // The test has not written this file; the cipher made it, 32 bytes long and open to its owner
  // alone.
  struct stat info;
  ASSERT_EQ(0, stat(keyPath.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
  EXPECT_EQ(32, info.st_size);
  std::string key = ReadFile(keyPath);
  // One bit changes and the size stays 32, so the refusal is due to the key's value and not to its
  // length. The same mCipher has to notice the new key.
  key[0] = char(key[0] ^ 1);
  WriteFile(keyPath, key);
  EXPECT_EQ(NS_ERROR_FAILURE, Decipher(text, "admin", password));
}

TEST_F(PasswordCipherTest, KeyOfTheWrongSizeIsRefused) {
  // Written before the first call on the cipher, so that it finds this key in place of making one.
  WriteFile(mProfile + "/cipher.key", "short");
  nsAutoCString text;
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, mCipher->EncipherPassword("password"_ns, "admin"_ns, text));
  EXPECT_EQ("short", ReadFile(mProfile + "/cipher.key")) << "never replaced silently";
}

TEST_F(PasswordCipherTest, FailureHook) {
  // Enciphered while the hook is off, so the failure below is the hook's doing; the same text
  // deciphers again at the end.
  const std::string text = Encipher("pw", "admin");
  vemto::SetPasswordCipherFailureForTest(true);
  std::string password;
  EXPECT_EQ(NS_ERROR_FAILURE, Decipher(text, "admin", password));
  nsAutoCString out;
  EXPECT_EQ(NS_ERROR_FAILURE, mCipher->EncipherPassword("pw"_ns, "admin"_ns, out));
  vemto::SetPasswordCipherFailureForTest(false);
  EXPECT_EQ(NS_OK, Decipher(text, "admin", password));
}

}  // namespace

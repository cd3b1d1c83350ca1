// The web server's credentials: what callers are told, what the preferences
// and their saved file hold (the cipher's text, never the password), and
// what is kept when a write cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "SettingsTestFixture.h"
#include "authentication/uiAuthentication.h"
#include "nsIPasswordCipher.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/HeldSave.h"
#include "vemto/PasswordCipherTesting.h"

namespace {

constexpr char kUser[] = "vemto.webserver.username";
constexpr char kPassword[] = "vemto.webserver.password";
constexpr char kCrypted[] = "vemto.webserver.password-crypted";
constexpr char kMask[] = "********";

class AuthenticationSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void TearDown() override {
    mArea = nullptr;
    vemto::SetPasswordCipherFailureForTest(false);
    SettingsTestFixture::TearDown();
  }
  uiIAuthentication* Area() {
    if (!mArea) mArea = new uiAuthentication();
    return mArea;
  }
  std::string Access() {
    nsAutoCString user("old"), password("old");
    nsresult rv = Area()->GetUserAccess(user, password);
    return std::to_string(uint32_t(rv)) + " " + user.get() + " " + password.get();
  }
  static std::string Stored() {
    char* text = nullptr;
    Prefs()->GetCharPref(kPassword, &text);
    std::string stored = text ? text : "";
    free(text);
    return stored;
  }
  // The password the stored text holds for `user`; "?" when it holds none.
  static std::string Deciphered(const char* user) {
    nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(NS_PASSWORDCIPHER_CONTRACTID);
    nsAutoCString plain;
    if (NS_FAILED(
            cipher->DecipherPassword(nsCString(Stored().c_str()), nsDependentCString(user), plain)))
      return "?";
    return plain.get();
  }

  nsCOMPtr<uiIAuthentication> mArea;
};

TEST_F(AuthenticationSettingsTest, EmptyStoreAnswersTheDefaultNameAndTheMask) {
  EXPECT_EQ("0 admin ********", Access());
  EXPECT_EQ((std::vector<std::string>{"DEBUG Begin",
                                      "DEBUG Getting preference vemto.webserver.username = admin",
                                      "DEBUG Getting preference vemto.webserver.password"}),
            Lines("ui"));
  EXPECT_EQ("", PrefsFile());
  // A stored password, in clear or enciphered, is answered by the mask.
  ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kUser, "ops"));
  ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kPassword, "clear-pw"));
  EXPECT_EQ("0 ops ********", Access());
  EXPECT_FALSE(Logged("clear-pw"));
}

TEST_F(AuthenticationSettingsTest, APasswordIsStoredAsTheCiphersTextForTheName) {
  ASSERT_EQ(NS_OK, Area()->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  EXPECT_EQ("Str0ng!pw", Deciphered("ops"));
  EXPECT_EQ("?", Deciphered("admin"));
  EXPECT_EQ("vemto.webserver.username=\"ops\" vemto.webserver.password-crypted=true",
            Dump({kUser, kCrypted}));
  std::string saved = PrefsFile();
  EXPECT_NE(std::string::npos, saved.find("\"ops\"")) << saved;
  EXPECT_NE(std::string::npos, saved.find(Stored())) << saved;
  EXPECT_EQ(std::string::npos, saved.find("Str0ng!pw")) << saved;
  EXPECT_EQ((std::vector<std::string>{"DEBUG Setting preference vemto.webserver.username = ops",
                                      "DEBUG Setting preference vemto.webserver.password",
                                      "DEBUG Setting preference vemto.webserver.password-crypted = "
                                      "true"}),
            Lines("ui"));
  EXPECT_EQ("0 ops ********", Access());
  EXPECT_FALSE(Logged("Str0ng!pw"));
  EXPECT_FALSE(Logged(Stored()));
}

// The mask written back keeps the password: as it is for the same name,
// enciphered again for a new one, and nothing where none was stored.
TEST_F(AuthenticationSettingsTest, TheMaskKeepsTheStoredPassword) {
  const struct {
    const char* name;
    const char* storedUser;      // nullptr: unset
    const char* storedPassword;  // nullptr: unset; "!" the cipher's text of "Str0ng!pw"
    bool crypted;
    const char* newUser;
    const char* expected;  // what the stored text holds for newUser; "-" no password key
  } cases[] = {
      {"same name, enciphered", "ops", "!", true, "ops", "Str0ng!pw"},
      {"new name, enciphered", "ops", "!", true, "night", "Str0ng!pw"},
      {"new name, in clear", "ops", "clear-pw", false, "night", "clear-pw"},
      {"default name, in clear", nullptr, "clear-pw", false, "night", "clear-pw"},
      {"nothing stored", nullptr, nullptr, false, "night", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    mArea = nullptr;
    if (c.storedPassword && std::string(c.storedPassword) == "!") {
      ASSERT_EQ(NS_OK, Area()->SetUserAccess(nsDependentCString(c.storedUser), "Str0ng!pw"_ns));
    } else {
      if (c.storedUser) {
        ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kUser, c.storedUser));
      }
      if (c.storedPassword) {
        ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kPassword, c.storedPassword));
      }
    }
    const std::string before = Stored();
    MarkUnsaved();
    const std::string file = PrefsFile();

    ASSERT_EQ(NS_OK, Area()->SetUserAccess(nsDependentCString(c.newUser), nsLiteralCString(kMask)));
    // Saved when a value changed: the same name with its enciphered
    // password is no change.
    const bool changes = !(c.crypted && std::string(c.storedUser) == c.newUser);
    EXPECT_EQ(changes, file != PrefsFile()) << "saved";
    EXPECT_EQ(std::string("vemto.webserver.username=\"") + c.newUser + "\"", Dump({kUser}));
    if (std::string(c.expected) == "-") {
      EXPECT_EQ("vemto.webserver.password=- vemto.webserver.password-crypted=-",
                Dump({kPassword, kCrypted}));
    } else if (c.crypted && std::string(c.storedUser) == c.newUser) {
      EXPECT_EQ(before, Stored()) << "left as it was";
    } else {
      EXPECT_NE(before, Stored());
      EXPECT_EQ(c.expected, Deciphered(c.newUser));
      EXPECT_EQ("vemto.webserver.password-crypted=true", Dump({kCrypted}));
    }
    EXPECT_FALSE(Logged(kMask));
    EXPECT_FALSE(Logged("clear-pw"));
  }
}

// While a change of the pair saves, the getter and the stored text answer
// the pair in force; a failed save leaves it, a kept one replaces it whole.
TEST_F(AuthenticationSettingsTest, AChangeOfThePairIsSeenOnlyOnceKept) {
  for (const int saveError : {5, 0}) {
    SCOPED_TRACE(saveError ? "the save fails" : "kept");
    ASSERT_EQ(NS_OK, Area()->SetUserAccess("admin"_ns, "Adm1n-pw"_ns));
    vemto::testing::HeldSave held(mProfile.Profile() + "/faults");
    nsresult answer = NS_ERROR_UNEXPECTED;
    uiIAuthentication* area = Area();
    std::thread changer([&] { answer = area->SetUserAccess("admin2"_ns, "Newpw-123"_ns); });
    ASSERT_TRUE(held.WaitHeld());
    EXPECT_EQ("0 admin ********", Access());
    EXPECT_EQ("Adm1n-pw", Deciphered("admin"));
    held.Release(saveError);
    changer.join();
    EXPECT_EQ(saveError == 0, NS_SUCCEEDED(answer));
    EXPECT_EQ(saveError ? "0 admin ********" : "0 admin2 ********", Access());
    EXPECT_EQ(saveError ? "Adm1n-pw" : "Newpw-123", Deciphered(saveError ? "admin" : "admin2"));
  }
}

TEST_F(AuthenticationSettingsTest, RefusedWritesLeaveTheCredentialsUsable) {
  ASSERT_EQ(NS_OK, Area()->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  const std::string stored = Stored();
  MarkUnsaved();
  const std::string file = PrefsFile();

  // An empty password is refused before anything is written.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetUserAccess("night"_ns, ""_ns));
  // So is everything when the cipher fails: a name without its text would
  // lock every user out.
  vemto::SetPasswordCipherFailureForTest(true);
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetUserAccess("night"_ns, "other-pw"_ns));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetUserAccess("night"_ns, nsLiteralCString(kMask)));
  vemto::SetPasswordCipherFailureForTest(false);
  EXPECT_EQ("vemto.webserver.username=\"ops\"", Dump({kUser}));
  EXPECT_EQ(stored, Stored());
  EXPECT_EQ(file, PrefsFile());

  // A user name that cannot be written is the answer, and the password made
  // for it is not stored.
  ASSERT_EQ(NS_OK, Prefs()->DeleteBranch(kUser));
  ASSERT_EQ(NS_OK, Prefs()->SetIntPref(kUser, 7));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, Area()->SetUserAccess("night"_ns, "other-pw"_ns));
  EXPECT_EQ(stored, Stored());
  EXPECT_EQ("Str0ng!pw", Deciphered("ops"));
}

// After the cipher's key changed the stored text holds no password anyone
// knows: the mask with a new name must not make that text the password of
// the new name, and with the same name it leaves it as it is.
TEST_F(AuthenticationSettingsTest, TheMaskNeverTakesACipherTextOfAnotherKeyForThePassword) {
  ASSERT_EQ(NS_OK, Area()->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  ChangeCipherKey();
  const std::string stored = Stored();
  MarkUnsaved();
  const std::string file = PrefsFile();

  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetUserAccess("night"_ns, nsLiteralCString(kMask)));
  EXPECT_EQ("vemto.webserver.username=\"ops\"", Dump({kUser}));
  EXPECT_EQ(file, PrefsFile());
  EXPECT_EQ(NS_OK, Area()->SetUserAccess("ops"_ns, nsLiteralCString(kMask)));
  EXPECT_EQ(stored, Stored());
  EXPECT_EQ(file, PrefsFile()) << "no change, nothing saved";
}

// Credentials no login could present are refused before anything is
// written: the stored ones keep working.
TEST_F(AuthenticationSettingsTest, NamesAndPasswordsNoLoginCouldCarryAreRefused) {
  ASSERT_EQ(NS_OK, Area()->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  const std::string stored = Stored();
  MarkUnsaved();
  const std::string file = PrefsFile();
  const std::string longest(1024, 'p');
  const struct {
    nsCString user, password;
  } kRefused[] = {
      {""_ns, "pw"_ns},
      {nsCString(std::string(65, 'u').c_str()), "pw"_ns},
      {nsCString("ops\0x", 5), "pw"_ns},
      {"ops\nx"_ns, "pw"_ns},
      {"ops\rx"_ns, "pw"_ns},
      {"ops\tx"_ns, "pw"_ns},
      {"ops\x7f"
       "x"_ns,
       "pw"_ns},
      {"ops:x"_ns, "pw"_ns},
      {"ops\"x"_ns, "pw"_ns},
      {"ops\\x"_ns, "pw"_ns},
      // Beyond ASCII: "ädmin", a name in CJK, a byte that is no UTF-8.
      {"\xc3\xa4"
       "dmin"_ns,
       "pw"_ns},
      {"\xe7\xae\xa1\xe7\x90\x86"_ns, "pw"_ns},
      {"ops\xff"_ns, "pw"_ns},
      {"night"_ns, nsCString("pw\0x", 4)},
      {"night"_ns, "pw\rx"_ns},
      {"night"_ns, "pw\nx"_ns},
      {"night"_ns, nsCString((longest + "p").c_str())},
      {"night"_ns, ""_ns},
  };
  for (const auto& row : kRefused) {
    SCOPED_TRACE(std::string(row.user.get(), row.user.Length()));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetUserAccess(row.user, row.password));
  }
  EXPECT_EQ("vemto.webserver.username=\"ops\"", Dump({kUser}));
  EXPECT_EQ(stored, Stored());
  EXPECT_EQ(file, PrefsFile());
  EXPECT_EQ("Str0ng!pw", Deciphered("ops"));

  // At the bounds: 64 bytes of name (printable ASCII), 1,024 of password.
  nsAutoCString user;
  for (char c = ' '; c <= '~' && user.Length() < 64; ++c)
    if (c != ':' && c != '"' && c != '\\') user.Append(c);
  ASSERT_EQ(NS_OK, Area()->SetUserAccess(user, nsDependentCString(longest.c_str())));
  EXPECT_EQ(std::string("0 ") + user.get() + " ********", Access());
  EXPECT_EQ(longest, Deciphered(user.get()));
}

TEST_F(AuthenticationSettingsTest, WithoutPreferenceServiceNothingIsReadOrWritten) {
  RemovePreferenceService();
  EXPECT_EQ(std::to_string(uint32_t(NS_ERROR_FAILURE)) + " old old", Access());
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  EXPECT_EQ(2u, mCapture->Count("ui", "Can't get preferences service"));
  EXPECT_EQ("", PrefsFile());
}

}  // namespace

// The proxy settings: defaults and stored values, the engine's keys and the
// record of what was entered, which operations save, the mask in place of
// stored passwords, and the proxy mode values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "SettingsTestFixture.h"
#include "authentication/uiAuthentication.h"
#include "nsIPasswordCipher.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "proxy/uiProxy.h"
#include "vemto/EncipheredPrefs.h"

namespace {

// Checks the proxy settings by calling a uiProxy object and reading the preferences it leaves
// behind. A setter writes two sets of keys: those under "network.proxy." that the engine uses, and
// a record of what was entered under "vemto.network.proxy.". The protocol table holds member
// pointers, so the same checks run for each protocol; Proxy shows what a getter answers, while
// Keys and Password show what is stored. Passwords are kept enciphered for their login and are
// answered as a mask, and writing the mask back means "keep the password".
std::string Result(nsresult rv) { return std::to_string(uint32_t(rv)); }

using Getter = nsresult (uiIProxy::*)(bool*, nsACString&, uint16_t*, nsACString&, nsACString&);
using Setter = nsresult (uiIProxy::*)(bool, const nsACString&, uint16_t, const nsACString&,
                                      const nsACString&);

class ProxySettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // The object goes before the base fixture takes down what it set up.
  void TearDown() override {
    mArea = nullptr;
    SettingsTestFixture::TearDown();
  }

 public:  // the rows of the tables call these
  // Made on first use and owned by mArea. Setting mArea to null makes the next call build a new
  // object.
  uiIProxy* Area() {
    if (!mArea) mArea = new uiProxy();
    return mArea;
  }
  // "result enabled host port login password" of one protocol's getter.
  std::string Proxy(Getter getter) {
    // The variables start with values no stored setting gives, so the text also shows when a
    // getter left them untouched, as in "true old 1 old old" after a failure. An empty store gives
    // "0 false  0  ", where the gaps are the empty host, login and password.
    bool on = true;
    nsAutoCString host("old"), login("old"), password("old");
    uint16_t port = 1;
    nsresult rv = (Area()->*getter)(&on, host, &port, login, password);
    return Result(rv) + (on ? " true " : " false ") + host.get() + " " + std::to_string(port) +
           " " + login.get() + " " + password.get();
  }
  // Every key of one protocol, the engine's first; the password last, as
  // Password shows it.
  static std::string Keys(const std::string& word) {
    // Kept in named strings so that the pointers handed to Dump stay valid during the call.
    const std::string keys[] = {"network.proxy." + word,
                                "network.proxy." + word + "_port",
                                "vemto.network.proxy." + word + "_enabled",
                                "vemto.network.proxy." + word,
                                "vemto.network.proxy." + word + "_port",
                                "vemto.network.proxy." + word + "_login"};
    return Dump({keys[0].c_str(), keys[1].c_str(), keys[2].c_str(), keys[3].c_str(),
                 keys[4].c_str(), keys[5].c_str()}) +
           " " + Password(word);
  }
  // The password key as the file holds it when it is not marked enciphered,
  // else `key=enciphered("text")` with the text it deciphers to for the
  // stored login (`key=undecipherable` when it does not).
  static std::string Password(const std::string& word) {
    const std::string key = "vemto.network.proxy." + word + "_password";
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    bool crypted = false;
    // A flag that is missing or false means the text was not enciphered, so it is shown as it is
    // stored.
    if (NS_FAILED(prefs->GetBoolPref((key + "-crypted").c_str(), &crypted)) || !crypted)
      return Dump({key.c_str()});
    char* raw = nullptr;
    nsAutoCString stored, login;
    if (NS_SUCCEEDED(prefs->GetCharPref(key.c_str(), &raw)) && raw) stored.Assign(raw);
    free(raw);
    // Cleared because a failing read may leave it unset, and the second free would then release
    // the first text again.
    raw = nullptr;
    const std::string loginKey = "vemto.network.proxy." + word + "_login";
    if (NS_SUCCEEDED(prefs->GetCharPref(loginKey.c_str(), &raw)) && raw) login.Assign(raw);
    free(raw);
    nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(NS_PASSWORDCIPHER_CONTRACTID);
    nsAutoCString plain;
    // Deciphering takes the login stored now, so a text made for another login shows up as
    // undecipherable. This is how the tests notice that a password was not bound again after its
    // login changed.
    if (!cipher || NS_FAILED(cipher->DecipherPassword(stored, login, plain)))
      return key + "=undecipherable";
    return key + "=enciphered(\"" + std::string(plain.get(), plain.Length()) + "\")";
  }
  // Writes only the record of each protocol, not the engine's host and port keys, and leaves the
  // passwords in clear without the "-crypted" flag. An ASSERT that fails here leaves only this
  // function, not the calling test.
  static void Fill() {
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    ASSERT_EQ(NS_OK, prefs->SetIntPref("network.proxy.type", 1));
    ASSERT_EQ(NS_OK, prefs->SetCharPref("network.proxy.no_proxies_on", "localhost, .lan"));
    for (const char* word : {"http", "ssl", "ftp"}) {
      const std::string key = std::string("vemto.network.proxy.") + word;
      ASSERT_EQ(NS_OK, prefs->SetBoolPref((key + "_enabled").c_str(), true));
      ASSERT_EQ(NS_OK, prefs->SetCharPref(key.c_str(), (std::string(word) + ".example").c_str()));
      // The port as a negative 16-bit number: -15536 + 65536 = 50000, which is what the getters
      // have to answer.
      ASSERT_EQ(NS_OK, prefs->SetIntPref((key + "_port").c_str(), -15536));
      ASSERT_EQ(NS_OK, prefs->SetCharPref((key + "_login").c_str(), "user"));
      ASSERT_EQ(NS_OK, prefs->SetCharPref((key + "_password").c_str(), "Pr0xy-pw"));
    }
  }

 protected:
  nsCOMPtr<uiIProxy> mArea;
};

struct Protocol {
  const char* word;
  Getter get;
  Setter set;
};
// The word is the part used in the preference names, so the HTTPS accessors go with "ssl".
const Protocol kProtocols[] = {
    {"http", &uiIProxy::GetProxyHttp, &uiIProxy::SetProxyHttp},
    {"ssl", &uiIProxy::GetProxyHttps, &uiIProxy::SetProxyHttps},
    {"ftp", &uiIProxy::GetProxyFtp, &uiIProxy::SetProxyFtp},
};

TEST_F(ProxySettingsTest, EachOperationOnAnEmptyAndAFilledStore) {
  // The texts are strings of their own, since the rows added per protocol build their expectations
  // from the protocol's word.
  struct Row {
    std::string name;
    std::function<std::string(ProxySettingsTest*)> call;
    std::string empty;
    std::string filled;
    bool saves;
  };
  std::vector<Row> rows = {
      {"GetIsEnable",
       [](ProxySettingsTest* t) {
         bool on = true;
         nsresult rv = t->Area()->GetIsEnable(&on);
         return Result(rv) + (on ? " true" : " false");
       },
       "0 false", "0 true", false},
      {"SetIsEnable",
       [](ProxySettingsTest* t) {
         nsresult rv = t->Area()->SetIsEnable(false);
         return Result(rv) + " " + Dump({"network.proxy.type"});
       },
       "0 network.proxy.type=0", "0 network.proxy.type=0", true},
      {"GetNoProxyFor",
       [](ProxySettingsTest* t) {
         nsAutoCString hosts("old");
         return Result(t->Area()->GetNoProxyFor(hosts)) + " " + hosts.get();
       },
       "0 ", "0 localhost, .lan", false},
      {"SetNoProxyFor",
       [](ProxySettingsTest* t) {
         nsresult rv = t->Area()->SetNoProxyFor("*.local"_ns);
         return Result(rv) + " " + Dump({"network.proxy.no_proxies_on"});
       },
       "0 network.proxy.no_proxies_on=\"*.local\"", "0 network.proxy.no_proxies_on=\"*.local\"",
       true},
  };
  // Adds three rows per protocol to the four above, 13 in all, and each runs on both stores.
  for (const Protocol& p : kProtocols) {
    const std::string word = p.word;
    rows.push_back({std::string("Get ") + p.word,
                    [p](ProxySettingsTest* t) { return t->Proxy(p.get); }, "0 false  0  ",
                    "0 true " + word + ".example 50000 user ********", false});
    // Switched off: the engine's keys name no proxy, the record keeps all.
    rows.push_back(
        {std::string("Set off ") + p.word,
         [p](ProxySettingsTest* t) {
           nsresult rv = (t->Area()->*p.set)(false, "proxy.example"_ns, 3128, "u"_ns, "p"_ns);
           return Result(rv) + " " + Keys(p.word);
         },
         "0 network.proxy." + word + "=\"\" network.proxy." + word +
             "_port=0 vemto.network.proxy." + word + "_enabled=false vemto.network.proxy." + word +
             "=\"proxy.example\" vemto.network.proxy." + word + "_port=3128 vemto.network.proxy." +
             word + "_login=\"u\" vemto.network.proxy." + word + "_password=enciphered(\"p\")",
         "", true});
    // The setter writes each of these keys, so what the store held before makes no difference to
    // the result.
    rows.back().filled = rows.back().empty;
    rows.push_back(
        {std::string("Set on ") + p.word,
         [p](ProxySettingsTest* t) {
           // Switched on, the engine's keys get the same host and port as the record. The port is
           // written as plain 50000, not in the negative form Fill uses.
           nsresult rv = (t->Area()->*p.set)(true, "proxy.example"_ns, 50000, "u"_ns, "p"_ns);
           return Result(rv) + " " + Keys(p.word);
         },
         "0 network.proxy." + word + "=\"proxy.example\" network.proxy." + word +
             "_port=50000 vemto.network.proxy." + word + "_enabled=true vemto.network.proxy." +
             word + "=\"proxy.example\" vemto.network.proxy." + word +
             "_port=50000 vemto.network.proxy." + word + "_login=\"u\" vemto.network.proxy." +
             word + "_password=enciphered(\"p\")",
         "", true});
    rows.back().filled = rows.back().empty;
  }
  for (bool filled : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + (filled ? " filled" : " empty"));
      Restart();
      // The new object is made only after the restart, and the store is filled before that object
      // is first used.
      mArea = nullptr;
      if (filled) Fill();
      MarkUnsaved();
      // Read last before the call, so that filling the store does not count as a save by the
      // operation.
      const std::string file = PrefsFile();
      EXPECT_EQ(filled ? row.filled : row.empty, row.call(this));
      EXPECT_EQ(row.saves, file != PrefsFile());
      // The filled store holds this password in clear, so even reading or replacing it must not
      // bring it into the log.
      EXPECT_FALSE(Logged("Pr0xy-pw"));
    }
  }
}

TEST_F(ProxySettingsTest, OnlyTheManualModeCountsAsOn) {
  for (int32_t type : {0, 1, 2, 4, 5, 65537}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(NS_OK, Prefs()->SetIntPref("network.proxy.type", type));
    // Starts as the opposite of the expected answer, so a getter that wrote nothing would fail the
    // check.
    bool on = !(type == 1 || type == 65537);
    EXPECT_EQ(NS_OK, Area()->GetIsEnable(&on));
    // The mode is read as 16 bits, so 65537 is the manual mode too.
    EXPECT_EQ(type == 1 || type == 65537, on);
  }
}

// A password is never answered nor logged; the mask written back keeps it.
TEST_F(ProxySettingsTest, StoredPasswordsAnswerTheMask) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.word);
    const std::string word = p.word;
    // The counts below are per protocol, so lines of the previous round must not add to them.
    mCapture->Clear();
    ASSERT_EQ(NS_OK, (Area()->*p.set)(false, "proxy.example"_ns, 3128, "u"_ns, "Pr0xy-pw"_ns));
    EXPECT_EQ("0 false proxy.example 3128 u ********", Proxy(p.get));
    // The lines name the preference but not its value. One set and one get have run by now, so
    // each line is expected once.
    EXPECT_EQ(
        1u, mCapture->Count("ui", "Setting preference vemto.network.proxy." + word + "_password"));
    EXPECT_EQ(
        1u, mCapture->Count("ui", "Getting preference vemto.network.proxy." + word + "_password"));
    // The login changes along with the mask, so the kept password has to be enciphered again for
    // "u2". Keys deciphers with the stored login and would not find the password otherwise.
    ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, "u2"_ns, "********"_ns));
    EXPECT_NE(std::string::npos, Keys(p.word).find("_password=enciphered(\"Pr0xy-pw\")"));
    EXPECT_EQ("0 true proxy.example 3128 u2 ********", Proxy(p.get));
    EXPECT_FALSE(Logged("Pr0xy-pw"));
    EXPECT_FALSE(Logged("********"));
    // An empty password is one the caller may read back as such.
    ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, "u"_ns, ""_ns));
    // The answer ends after the blank: an empty password comes back empty and not as the mask, so
    // a caller can tell that none is set.
    EXPECT_EQ("0 true proxy.example 3128 u ", Proxy(p.get));
  }
}

// The file never holds a proxy password in clear once one was set; one a
// former version stored in clear still counts as set, and the mask written
// back enciphers it.
TEST_F(ProxySettingsTest, PasswordsAreKeptEnciphered) {
  // Leaves the passwords in clear and without a flag, which is the state the first check and the
  // first mask below start from.
  Fill();
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.word);
    const std::string word = p.word;
    EXPECT_EQ("0 true " + word + ".example 50000 user ********", Proxy(p.get));
    // Same login and the mask: the password does not change, only the way it is stored.
    ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, "user"_ns, "********"_ns));
    EXPECT_EQ("vemto.network.proxy." + word + "_password=enciphered(\"Pr0xy-pw\")", Password(word));
    ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, "u"_ns, "s3cret"_ns));
    EXPECT_EQ("vemto.network.proxy." + word + "_password=enciphered(\"s3cret\")", Password(word));
  }
  // Read after all protocols were set, so neither the old clear texts nor the newer passwords may
  // be left in it.
  const std::string file = PrefsFile();
  EXPECT_EQ(std::string::npos, file.find("Pr0xy-pw")) << file;
  EXPECT_EQ(std::string::npos, file.find("s3cret")) << file;
}

// A text stored beside the flag that does not decipher was written in
// clear by a door that did not encipher it: the mask with a new login takes
// it as the password and enciphers it for the login.
TEST_F(ProxySettingsTest, TheMaskEnciphersAPasswordLeftInClearBesideTheFlag) {
  Fill();
  nsCOMPtr<nsIPrefBranch> prefs = Prefs();
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.word);
    const std::string key = std::string("vemto.network.proxy.") + p.word + "_password";
    // One login equals the stored one and the other differs; the clear text has to end up
    // enciphered for whichever was given.
    for (const char* login : {"user", "new-login"}) {
      SCOPED_TRACE(login);
      // Put back for each login, because the round before has already enciphered it. The flag
      // claims a cipher text while the value is clear text.
      ASSERT_EQ(NS_OK, prefs->SetCharPref(key.c_str(), "PrefClear4!"));
      ASSERT_EQ(NS_OK, prefs->SetBoolPref((key + "-crypted").c_str(), true));
      ASSERT_EQ(NS_OK,
                prefs->SetCharPref(
                    (std::string("vemto.network.proxy.") + p.word + "_login").c_str(), "user"));
      ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, nsDependentCString(login),
                                        "********"_ns));
      EXPECT_EQ(key + "=enciphered(\"PrefClear4!\")", Password(p.word));
    }
  }
  const std::string file = PrefsFile();
  EXPECT_EQ(std::string::npos, file.find("PrefClear4!")) << file;
}

// A cipher text that no longer deciphers (the key changed, or it was made
// for another login) is no password anyone knows: the mask never takes it
// for one. With the same login it is kept as it is; binding it to a new
// login fails and changes nothing.
TEST_F(ProxySettingsTest, TheMaskNeverTakesACipherTextThatNoLongerDeciphersForThePassword) {
  // Two ways to make a stored text undecipherable. Both leave the flag and the login "user" in
  // place, so only the text and its key no longer fit together.
  const struct {
    const char* name;
    std::function<void(const std::string& passwordKey)> spoil;
  } kSpoilt[] = {
      {"the key changed", [this](const std::string&) { ChangeCipherKey(); }},
      {"made for another login",
       [](const std::string& passwordKey) {
         nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(NS_PASSWORDCIPHER_CONTRACTID);
         nsAutoCString text;
         // A well-formed cipher text, but bound to "someone", while the login stored beside it
         // stays "user".
         ASSERT_EQ(NS_OK, cipher->EncipherPassword("Other-pw"_ns, "someone"_ns, text));
         ASSERT_EQ(NS_OK, Prefs()->SetCharPref(passwordKey.c_str(), text.get()));
       }},
  };
  for (const auto& spoilt : kSpoilt) {
    for (const Protocol& p : kProtocols) {
      SCOPED_TRACE(std::string(spoilt.name) + " " + p.word);
      Restart();
      mArea = nullptr;
      const std::string key = std::string("vemto.network.proxy.") + p.word + "_password";
      const std::string login = std::string("vemto.network.proxy.") + p.word + "_login";
      // Stores a password that deciphers, so that spoiling it is the only thing wrong with the
      // settings.
      ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, "user"_ns, "Pr0xy-pw"_ns));
      spoilt.spoil(key);
      const std::string stored = Dump({key.c_str(), login.c_str()});
      MarkUnsaved();
      const std::string file = PrefsFile();

      // A new login would need the password in clear to encipher it again, and that can no longer
      // be had. The call has to fail before it writes the host, login or password, which the
      // unchanged file confirms.
      EXPECT_EQ(NS_ERROR_FAILURE,
                (Area()->*p.set)(true, "other.example"_ns, 3128, "new-login"_ns, "********"_ns));
      EXPECT_EQ(stored, Dump({key.c_str(), login.c_str()}));
      EXPECT_EQ(file, PrefsFile());

      // With the login unchanged nothing has to be enciphered, so the other fields can be set
      // while the text and its flag stay as they were.
      ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "other.example"_ns, 3128, "user"_ns, "********"_ns));
      EXPECT_EQ(stored, Dump({key.c_str(), login.c_str()}));
      EXPECT_EQ(key + "-crypted=true", Dump({(key + "-crypted").c_str()}));
    }
  }
}

// Every password the settings keep enciphered is one the doors that write
// preferences by name leave alone, with its flag and its login.
TEST_F(ProxySettingsTest, EveryEncipheredPasswordIsKnownToTheDoors) {
  // Has the setters write the passwords first, since the check below only sees names that exist in
  // the store.
  for (const Protocol& p : kProtocols)
    ASSERT_EQ(NS_OK, (Area()->*p.set)(true, "proxy.example"_ns, 3128, "u"_ns, "Pr0xy-pw"_ns));
  nsCOMPtr<uiIAuthentication> authentication = new uiAuthentication();
  ASSERT_EQ(NS_OK, authentication->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  uint32_t count = 0;
  char** names = nullptr;
  // The empty prefix lists each preference there is. The names and the array holding them belong
  // to the caller, so each name is copied before it is freed.
  ASSERT_EQ(NS_OK, Prefs()->GetChildList("", &count, &names));
  size_t flags = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = names[i];
    free(names[i]);
    if (!name.ends_with("-crypted")) continue;
    ++flags;
    // Cuts the suffix off: "vemto.network.proxy.http_password-crypted" gives
    // "vemto.network.proxy.http_password". Both names have to be known.
    const std::string password = name.substr(0, name.size() - std::strlen("-crypted"));
    EXPECT_TRUE(vemto::IsEncipheredPasswordPref(name)) << name;
    EXPECT_TRUE(vemto::IsEncipheredPasswordPref(password)) << password;
  }
  free(names);
  // Together with the checks above this holds the list to what the setters write: an enciphered
  // password missing from the list fails there, and an entry no setter writes makes the counts
  // differ.
  EXPECT_EQ(std::size(vemto::kEncipheredPasswords), flags);
  for (const vemto::EncipheredPassword& entry : vemto::kEncipheredPasswords) {
    // Starts as invalid, so a login name that does not exist cannot pass for a string preference.
    int32_t type = nsIPrefBranch::PREF_INVALID;
    EXPECT_EQ(NS_OK, Prefs()->GetPrefType(std::string(entry.userName).c_str(), &type));
    EXPECT_EQ(nsIPrefBranch::PREF_STRING, type) << entry.userName << " is no name a setter wrote";
  }
}

// Texts the preference file could not keep whole, or that would grow it
// without bound, are refused before anything is written; texts at their
// bounds, in any script, come back whole.
TEST_F(ProxySettingsTest, TextsThatCannotBeKeptWholeAreRefused) {
  Fill();
  MarkUnsaved();
  const std::string file = PrefsFile();
  const std::string label(63, 'h');
  // 3 * 63 letters, 3 dots and 61 letters are 253 bytes, the longest host. A login or a list of
  // hosts may have 4096 bytes, a password 1024.
  const std::string longestHost = label + "." + label + "." + label + "." + std::string(61, 'h');
  const std::string longestText(4096, 't'), longestPassword(1024, 'p');
  const nsCString host("proxy.example"), login("u"), password("pw");
  // Each row spoils one field and leaves the other two valid, so the refusal can only come from
  // that field.
  const struct {
    nsCString host, login, password;
  } kRefused[] = {
      {nsCString((longestHost + "h").c_str()), login, password},
      {"proxy\nexample"_ns, login, password},
      {nsCString("proxy\0.example", 14), login, password},
      {"proxy/x"_ns, login, password},
      {""_ns, login, password},  // a proxy in use has a host
      {"a\\b"_ns, login, password},
      {"$(id)"_ns, login, password},
      {"proxy_1.example"_ns, login, password},
      {host, "\xff\xfe"_ns, password},
      {host, nsCString((longestText + "t").c_str()), password},
      {host, "u\r\nx"_ns, password},
      {host, nsCString("u\0x", 3), password},
      {host, login, nsCString("p\0x", 3)},
      {host, login, "p\r\nx"_ns},
      {host, login, nsCString((longestPassword + "p").c_str())},
  };
  for (const Protocol& p : kProtocols) {
    // Covers the engine's keys as well as the record, so a setter that wrote some fields before
    // refusing a later one would show.
    const std::string keys = Keys(p.word);
    for (const auto& row : kRefused) {
      SCOPED_TRACE(std::string(p.word) + " " + std::string(row.host.get(), row.host.Length()) +
                   " " + std::string(row.login.get(), row.login.Length()));
      EXPECT_EQ(NS_ERROR_INVALID_ARG,
                (Area()->*p.set)(true, row.host, 3128, row.login, row.password));
    }
    EXPECT_EQ(keys, Keys(p.word));
  }
  // One byte over the bound, a line break and a null byte: the list of hosts is held to the same
  // rules as a login.
  for (const nsCString& hosts :
       {nsCString((longestText + "t").c_str()), nsCString("a\nb"), nsCString("a\0b", 3)}) {
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetNoProxyFor(hosts));
  }
  EXPECT_EQ("network.proxy.no_proxies_on=\"localhost, .lan\"",
            Dump({"network.proxy.no_proxies_on"}));
  EXPECT_EQ(file, PrefsFile());

  // "é" is two bytes: the bounds are bytes.
  nsAutoCString wideHost(longestHost.c_str()), wideText;
  // 2048 * 2 = 4096 bytes, exactly the bound, though only half as many letters.
  for (int i = 0; i < 2048; ++i) wideText.Append("\xc3\xa9");
  // Host, login and password are all at their bounds at once.
  ASSERT_EQ(NS_OK, Area()->SetProxyHttp(true, wideHost, 3128, wideText,
                                        nsDependentCString(longestPassword.c_str())));
  ASSERT_EQ(NS_OK, Area()->SetNoProxyFor(wideText));
  EXPECT_EQ(std::string("0 true ") + wideHost.get() + " 3128 " + wideText.get() + " ********",
            Proxy(&uiIProxy::GetProxyHttp));
  // The getter answers only the mask, so the whole password has to be checked in the store.
  EXPECT_NE(std::string::npos,
            Keys("http").find("_password=enciphered(\"" + longestPassword + "\")"));
  nsAutoCString hosts;
  ASSERT_EQ(NS_OK, Area()->GetNoProxyFor(hosts));
  EXPECT_TRUE(hosts.Equals(wideText));
}

TEST_F(ProxySettingsTest, WithoutPreferenceServiceEveryOperationFails) {
  RemovePreferenceService();
  bool on = true;
  nsAutoCString hosts("old");
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->GetIsEnable(&on));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetIsEnable(false));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->GetNoProxyFor(hosts));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetNoProxyFor("a"_ns));
  for (const Protocol& p : kProtocols) {
    // The outputs keep the values Proxy gave them, so a failed getter writes nothing.
    EXPECT_EQ(std::to_string(uint32_t(NS_ERROR_FAILURE)) + " true old 1 old old", Proxy(p.get));
    EXPECT_EQ(NS_ERROR_FAILURE, (Area()->*p.set)(true, "h"_ns, 1, "l"_ns, "p"_ns));
  }
  EXPECT_TRUE(on);
  EXPECT_EQ("old", std::string(hosts.get()));
  // Four general operations and a getter and a setter for each of three protocols: 4 + 3 * 2 = 10,
  // one line each. The time server settings differ here: they return the lookup's own code and log
  // nothing.
  EXPECT_EQ(10u, mCapture->Count("ui", "Can't get preferences service"));
  EXPECT_EQ("", PrefsFile());
}

}  // namespace

// The time server settings: defaults and stored values, what the setters
// write (saved before they answer), which server names are refused, and the
// lookup's own code when the preference service is missing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SettingsTestFixture.h"
#include "nsString.h"
#include "ntp/uiNtp.h"

namespace {

// Checks the time server settings by calling a uiNtp object directly and reading the preference
// store and its file behind it. A table runs each getter and setter on an empty and on a filled
// store and compares the result code, the value and whether the file changed. The other tests
// cover which server names are accepted and what happens without a preference service. The fixture
// supplies the store, the file text and the captured log lines, and the object under test is made
// on first use.
constexpr char kEnabled[] = "system.network.ntp.enabled";
constexpr char kServer[] = "system.network.ntp.server";

class NtpSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // Releases the object first, while what the base fixture set up is still there.
  void TearDown() override {
    mArea = nullptr;
    SettingsTestFixture::TearDown();
  }
  // Made on first use, so a test can remove the preference service or restart before the object
  // exists. The returned pointer is borrowed; mArea owns the object.
  uiINtp* Area() {
    if (!mArea) mArea = new uiNtp();
    return mArea;
  }
  nsCOMPtr<uiINtp> mArea;
};

TEST_F(NtpSettingsTest, EachOperationOnAnEmptyAndAFilledStore) {
  const struct {
    const char* name;
    // Gives one text, the numeric result code and then the value, so that a single comparison
    // covers both; 0 is NS_OK.
    std::function<std::string(uiINtp*)> call;  // result and what it answered or wrote
    const char* empty;
    const char* filled;
    bool saves;
  } rows[] = {
      {"GetIsEnable",
       [](uiINtp* a) {
         bool on = false;
         nsresult rv = a->GetIsEnable(&on);
         return std::to_string(uint32_t(rv)) + (on ? " true" : " false");
       },
       "0 true", "0 false", false},
      {"GetServer",
       [](uiINtp* a) {
         nsAutoCString server;
         nsresult rv = a->GetServer(server);
         return std::to_string(uint32_t(rv)) + " " + server.get();
       },
       "0 129.6.15.28", "0 time.example", false},
      {"SetIsEnable",
       [](uiINtp* a) {
         nsresult rv = a->SetIsEnable(false);
         return std::to_string(uint32_t(rv)) + " " + Dump({kEnabled});
       },
       "0 system.network.ntp.enabled=false", "0 system.network.ntp.enabled=false", true},
      {"SetServer",
       [](uiINtp* a) {
         nsresult rv = a->SetServer("ntp-1.example"_ns);
         return std::to_string(uint32_t(rv)) + " " + Dump({kServer});
       },
       "0 system.network.ntp.server=\"ntp-1.example\"",
       "0 system.network.ntp.server=\"ntp-1.example\"", true},
  };
  for (bool filled : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (filled ? " filled" : " empty"));
      Restart();
      // Makes Area() build a new object for this row, after the restart.
      mArea = nullptr;
      if (filled) {
        ASSERT_EQ(NS_OK, Prefs()->SetBoolPref(kEnabled, false));
        ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kServer, "time.example"));
      }
      MarkUnsaved();
      // Taken after the store is filled and before the call, so a difference can only come from
      // the call itself.
      const std::string file = PrefsFile();
      EXPECT_EQ(filled ? row.filled : row.empty, row.call(Area()));
      // A change is saved before the answer; the filled store's switch is
      // off already, so switching it off changes nothing and saves nothing.
      const bool changes = row.saves && !(filled && std::string(row.name) == "SetIsEnable");
      EXPECT_EQ(changes, file != PrefsFile()) << "a change is saved before the answer";
    }
  }
  // SetServer ran once per store, yet one line is left: the restart before each row drops the
  // earlier lines, and the filled SetServer row is the last.
  EXPECT_EQ((std::vector<std::string>{
                "DEBUG Setting preference system.network.ntp.server = ntp-1.example"}),
            Lines("ui"));
}

TEST_F(NtpSettingsTest, OnlyHostNamesAndAddressesAreServers) {
  // The longest host name: four labels, three of the longest a label is.
  const std::string label(63, 'n');
  // 3 * 63 letters, 3 dots and 61 letters make 253 characters. One more gives 254 and is refused,
  // as is a single label of 64.
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'n');
  const std::string tooLong = longest + "n";
  const std::string longLabel = std::string(64, 'n') + ".example";
  for (const char* accepted : {"ntp-1.example", "fd00::1", "[fd00::1]", "192.0.2.7", "NTP.Example",
                               "a", longest.c_str()}) {
    SCOPED_TRACE(accepted);
    EXPECT_EQ(NS_OK, Area()->SetServer(nsDependentCString(accepted)));
    // The text is stored as it was given: capitals stay and the brackets of an IPv6 address are
    // kept.
    EXPECT_EQ(std::string("system.network.ntp.server=\"") + accepted + "\"", Dump({kServer}));
  }
  // A known value, so that the check after the loop shows that no refused name replaced it.
  ASSERT_EQ(NS_OK, Area()->SetServer("kept.example"_ns));
  mCapture->Clear();
  // Besides blanks, control characters and punctuation this covers empty labels, a hyphen at
  // either end of a label, brackets around anything but an IPv6 address, and letters outside
  // ASCII.
  for (const char* refused : {"",
                              "a b;c",
                              "a b",
                              "a\tb",
                              "a\nserver evil",
                              "a;b",
                              "a/b",
                              "a#b",
                              "a\"b",
                              "a'b",
                              "a\x7f",
                              "\x01",
                              "a\\b",
                              "$(id)",
                              "ntp_1.example",
                              "a..b",
                              ".a",
                              "-a.example",
                              "a-.example",
                              "[192.0.2.7]",
                              "[ntp.example]",
                              "\xc3\xa9.example",
                              tooLong.c_str(),
                              longLabel.c_str()}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetServer(nsDependentCString(refused)));
  }
  // Needs the explicit length: read as a C string it would end at the null byte and be "a", which
  // is accepted above.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetServer(nsCString("a\0b", 3)));
  EXPECT_EQ("system.network.ntp.server=\"kept.example\"", Dump({kServer}));
  EXPECT_TRUE(Lines("ui").empty());
}

TEST_F(NtpSettingsTest, WithoutPreferenceServiceTheLookupsCodeAndNoLine) {
  RemovePreferenceService();
  // Preset values that must survive: a failed getter leaves the caller's variables alone.
  bool on = true;
  nsAutoCString server("old");
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, Area()->GetIsEnable(&on));
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, Area()->SetIsEnable(false));
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, Area()->GetServer(server));
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, Area()->SetServer("a.example"_ns));
  EXPECT_TRUE(on);
  EXPECT_EQ("old", std::string(server.get()));
  EXPECT_TRUE(mCapture->Messages().empty());
}

}  // namespace

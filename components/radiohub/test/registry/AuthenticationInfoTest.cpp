// The authentication method and pin chosen for a device: its ".config",
// its preferences, and its authentication state between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/SavedConfigFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::SavedConfigFixture;

// Drives GetTavrinConfigAuthenticationInfo for device 3 and checks where the method and the pin
// come from. For each table row the test writes the saved file, sets or clears both preferences
// and resets the device record, then makes the call and compares result, record, log lines and
// file. The fixture's device, preferences and log capture are reused from row to row, so every
// input has to be set again each time. A second test covers a missing file and unusable serial
// numbers.
constexpr char kMethodPref[] =
    "vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.method";
constexpr char kPinPref[] =
    "vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.pincode";

constexpr char kNoSavedPin[] =
    "Couldn't access config authentication pincode, should be first connection attempt";
constexpr char kNoSavedMethod[] =
    "Couldn't access config authentication method, shouldn't append because we set it at pairing";
constexpr char kMismatch[] =
    "Tavrin authentication method mismatch between save config and advertise, take method from "
    "prefs";
constexpr char kBadPin[] =
    "Tavrin authentication fails with right method, bad pincode value, take value from prefs";
constexpr char kNoBag[] =
    "Can't create property bag from tavrin configuration file. This should never happend in here";

// Both helpers read what the log capture has gathered since it was last cleared, so a test clears
// it just before the call it examines.
class AuthenticationInfoTest : public SavedConfigFixture {
 protected:
  // Warnings and errors of the hub's logger, in order.
  std::vector<std::string> Complaints() const {
    std::vector<std::string> lines;
    for (const auto& message : mCapture->Messages())
      if (message.logger == "radioHub" && (message.level == "WARN" || message.level == "ERROR"))
        lines.push_back(message.text);
    return lines;
  }
  // No line of any logger shows one of the pins the tables use.
  void ExpectNoPinLogged() const {
    // Unlike Complaints, this looks at all loggers and levels, and finds a pin even inside a
    // longer text.
    for (const auto& message : mCapture->Messages())
      for (const char* pin : {"4821", "7364"})
        EXPECT_EQ(std::string::npos, message.text.find(pin)) << message.text;
  }
};

// The rows show how the states arise. Saved "pincode" with "pincode", "none" or nothing advertised
// is state 1 and keeps the saved pin 4821. The same with two timeouts is state 2 and takes 7364
// from the preference. Saved "none" against advertised "pincode" is state 3 and takes both method
// and pin from the preferences.
TEST_F(AuthenticationInfoTest, SavedValuesWinUnlessTheStateSaysOtherwise) {
  const std::string saved = R"({"pictureframe.wpan1.authentication.method":"pincode",)"
                            R"("pictureframe.wpan1.authentication.pincode":4821})";
  // Saved pin and preference pin differ, so the resulting number tells its source. The record is
  // filled step by step: in state 2 without a pin preference the method is already "pincode" while
  // the pin is still -1, and in state 3 without a method preference the call fails before any pin
  // is stored. "PinCode" with two timeouts keeps 4821, because only the exact spelling "pincode"
  // leads to the refused-pin path.
  const struct {
    const char* name;
    std::string config;
    const char* advertised;
    uint32_t timeouts;       // with no listing yet: two or more make the pin refused (state 2)
    const char* methodPref;  // nullptr: unset
    bool pinPref;            // 7364 when set
    nsresult result;         // NS_ERROR_UNEXPECTED: the preference store's failure
    const char* method;
    int32_t pin;
    std::vector<std::string> complaints;
  } cases[] = {
      {"state 1, saved values", saved, "pincode", 0, "none", true, NS_OK, "pincode", 4821, {}},
      {"state 1, one method empty", saved, "", 0, "none", true, NS_OK, "pincode", 4821, {}},
      {"state 1, the device takes any method",
       saved,
       "none",
       0,
       "none",
       true,
       NS_OK,
       "pincode",
       4821,
       {}},
      {"state 1, no saved pin",
       R"({"pictureframe.wpan1.authentication.method":"pincode"})",
       "pincode",
       0,
       "none",
       true,
       NS_OK,
       "pincode",
       7364,
       {kNoSavedPin}},
      {"no saved method",
       R"({"pictureframe.wpan1.authentication.pincode":4821})",
       "none",
       0,
       "none",
       true,
       NS_OK,
       "none",
       4821,
       {kNoSavedMethod}},
      {"state 2", saved, "pincode", 2, "none", true, NS_OK, "pincode", 7364, {kBadPin}},
      {"state 2 without pin preference",
       saved,
       "pincode",
       2,
       "none",
       false,
       NS_ERROR_UNEXPECTED,
       "pincode",
       -1,
       {kBadPin}},
      {"state 3",
       R"({"pictureframe.wpan1.authentication.method":"none",)"
       R"("pictureframe.wpan1.authentication.pincode":4821})",
       "pincode",
       0,
       "pincode",
       true,
       NS_OK,
       "pincode",
       7364,
       {kMismatch, kBadPin}},
      {"state 3 without method preference",
       R"({"pictureframe.wpan1.authentication.method":"none"})",
       "pincode",
       0,
       nullptr,
       true,
       NS_ERROR_UNEXPECTED,
       "none",
       -1,
       {kMismatch}},
      // A typo means no authentication; it is kept as read, and shows.
      {"PinCode",
       R"({"pictureframe.wpan1.authentication.method":"PinCode",)"
       R"("pictureframe.wpan1.authentication.pincode":4821})",
       "",
       2,
       "none",
       true,
       NS_OK,
       "PinCode",
       4821,
       {"Authentication method 'PinCode' of tavrin 3 is neither pincode nor none"}},
      {"empty method",
       R"({"pictureframe.wpan1.authentication.method":"",)"
       R"("pictureframe.wpan1.authentication.pincode":4821})",
       "pincode",
       2,
       "none",
       true,
       NS_OK,
       "",
       4821,
       {"Authentication method '' of tavrin 3 is neither pincode nor none"}},
      {"empty file", "", "pincode", 0, "none", true, NS_ERROR_FAILURE, "unchanged", -1, {kNoBag}},
      {"array file",
       "[1]",
       "pincode",
       0,
       "none",
       true,
       NS_ERROR_FAILURE,
       "unchanged",
       -1,
       {kNoBag}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening truncates the previous row's file, and the temporary stream closes at the end of
    // this statement, so the text is on disk before the hub reads it. An empty config still leaves
    // an existing, empty file.
    std::ofstream(mConfig) << c.config;
    if (c.methodPref) {
      ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kMethodPref, c.methodPref));
    } else {
      // Preferences outlive a row, so an unset one must be cleared or the value of an earlier row
      // would be found.
      mPrefs->ClearUserPref(kMethodPref);
    }
    if (c.pinPref) {
      ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kPinPref, 7364));
    } else {
      mPrefs->ClearUserPref(kPinPref);
    }
    // Marker values: a row expecting "unchanged" or -1 shows that the call never wrote that field.
    mDevice->mAuthenticationMethodConfig = "unchanged";
    mDevice->mPinCode = -1;
    mDevice->mAuthenticationMethodAdvertise = c.advertised;
    mDevice->mSupervisionTimeoutCnt = c.timeouts;
    // Cleared after the set-up, so that only messages of the call below are counted.
    mCapture->Clear();
    const nsresult rv = mHub->GetTavrinConfigAuthenticationInfo(mDevice);
    // In the table this code stands for whatever failure the preference store returns, so any
    // failure passes.
    if (c.result == NS_ERROR_UNEXPECTED) {
      EXPECT_TRUE(NS_FAILED(rv));
    } else {
      EXPECT_EQ(c.result, rv);
    }
    EXPECT_STREQ(c.method, mDevice->mAuthenticationMethodConfig.get());
    EXPECT_EQ(c.pin, mDevice->mPinCode);
    // Compares texts, number and order, so an additional warning fails the row as well.
    EXPECT_EQ(c.complaints, Complaints());
    // The success line appears exactly once, with the pin masked, and not at all when the call
    // fails.
    EXPECT_EQ(NS_SUCCEEDED(rv) ? 1u : 0u,
              Logged("Found authentication pin from save config file : ********"));
    EXPECT_EQ(c.config, Content());  // read only
    ExpectNoPinLogged();
  }
}

// Without a file the call fails, creates none and leaves the record as it was, here "none" and 12.
TEST_F(AuthenticationInfoTest, NoConfigurationFileOrNoSerialNumber) {
  mDevice->mAuthenticationMethodConfig = "none";
  mDevice->mPinCode = 12;
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->GetTavrinConfigAuthenticationInfo(mDevice));
  EXPECT_EQ(1u, Logged("File doesn't exist."));
  EXPECT_FALSE(fs::exists(mConfig));
  EXPECT_STREQ("none", mDevice->mAuthenticationMethodConfig.get());
  EXPECT_EQ(12, mDevice->mPinCode);
  // Empty, parent directory, embedded slash and a seven-character value: each is refused as an
  // invalid argument, a different answer from the one for a missing file.
  for (const char* psn : {"", "..", "a/b", "07B45BA"}) {
    SCOPED_TRACE(psn);
    mDevice->mPsn = psn;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->GetTavrinConfigAuthenticationInfo(mDevice));
  }
}

}  // namespace

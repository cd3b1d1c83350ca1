// The authentication method preference copied into a device's record and
// its ".config".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/SavedConfigFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::SavedConfigFixture;

// Drives SetTavrinConfigAuthenticationMethod, which carries the method preference of device 3 into
// the device record and the saved JSON file. Each row sets the preference and the file, makes the
// call, and compares result, file text, record and number of error lines. After the table, the
// same call is made with the file removed and then with an unusable serial number.
constexpr char kPref[] = "vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.method";

using AuthenticationMethodTest = SavedConfigFixture;

TEST_F(AuthenticationMethodTest, ThePreferenceReachesRecordAndFile) {
  // A missing key is appended after the existing ones, and a differing value is replaced in place;
  // "PINCODE" counts as differing from "pincode". An unset preference leaves the file alone but
  // empties the record.
  const struct {
    const char* pref;  // nullptr: unset
    const char* before;
    nsresult result;
    const char* after;  // nullptr: unchanged
    const char* record;
    size_t errors;  // error lines on the hub's logger
  } cases[] = {
      {"pincode", R"({"vemto.radio-hub.device.id":3})", NS_OK,
       R"({"vemto.radio-hub.device.id":3,"pictureframe.wpan1.authentication.method":"pincode"})",
       "pincode", 0},
      {"pincode", R"({"pictureframe.wpan1.authentication.method":"pincode"})", NS_OK, nullptr,
       "pincode", 0},
      {"pincode", R"({"pictureframe.wpan1.authentication.method":"PINCODE"})", NS_OK,
       R"({"pictureframe.wpan1.authentication.method":"pincode"})", "pincode", 0},
      {"none", R"({"pictureframe.wpan1.authentication.method":"pincode"})", NS_OK,
       R"({"pictureframe.wpan1.authentication.method":"none"})", "none", 0},
      // A typo keeps its meaning (no authentication), is stored as read, and shows.
      {"PinCode", "{}", NS_OK, R"({"pictureframe.wpan1.authentication.method":"PinCode"})",
       "PinCode", 1},
      {"", "{}", NS_OK, R"({"pictureframe.wpan1.authentication.method":""})", "", 1},
      {nullptr, R"({"vemto.radio-hub.device.id":3})", NS_ERROR_UNEXPECTED, nullptr, "", 0},
      {"pincode", "", NS_ERROR_FAILURE, nullptr, "", 1},
      {"pincode", "[1]", NS_ERROR_FAILURE, nullptr, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::ofstream(mConfig) << c.before;
    if (c.pref) {
      ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kPref, c.pref));
    } else {
      mPrefs->ClearUserPref(kPref);
    }
    // A marker that no row expects, so a record the call failed to write shows up.
    mDevice->mAuthenticationMethodConfig = "stale";
    mCapture->Clear();
    const nsresult rv = mHub->SetTavrinConfigAuthenticationMethod(mDevice);
    if (c.result == NS_ERROR_UNEXPECTED) {  // whatever the preference store answers
      EXPECT_TRUE(NS_FAILED(rv));
    } else {
      EXPECT_EQ(c.result, rv);
    }
    // A null after means that the file must still hold exactly the text written above.
    EXPECT_EQ(c.after ? c.after : c.before, Content());
    // Rows expecting NS_ERROR_FAILURE skip this check, so their record column has no effect.
    if (NS_SUCCEEDED(rv) || c.result == NS_ERROR_UNEXPECTED) {
      EXPECT_STREQ(c.record, mDevice->mAuthenticationMethodConfig.get());
    }
    size_t errors = 0;
    // Each match adds one, as true converts to 1; warnings are not counted.
    for (const auto& message : mCapture->Messages())
      errors += message.logger == "radioHub" && message.level == "ERROR";
    EXPECT_EQ(c.errors, errors);
  }
  // With the file gone the call must fail and must not create a new one.
  fs::remove(mConfig);
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->SetTavrinConfigAuthenticationMethod(mDevice));
  EXPECT_FALSE(fs::exists(mConfig));
  // The capture was last cleared in the final table row, so this count covers that row's call too.
  EXPECT_EQ(1u, Logged("File doesn't exist."));
  mDevice->mPsn = "..";
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->SetTavrinConfigAuthenticationMethod(mDevice));
}

}  // namespace

// The authentication method preference copied into a device's record and
// its ".config".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubFixture;

constexpr char kPref[] = "vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.method";

class AuthenticationMethodTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mConfig = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin/07B45BA0/.config";
    fs::create_directories(fs::path(mConfig).parent_path());
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    prefs->GetBranch(nullptr, getter_AddRefs(mPrefs));
    mDevice = new Tavrin();
    mDevice->mPsn = "07B45BA0";
    mDevice->id = "3";
  }
  std::string Content() const {
    std::ifstream in(mConfig);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string mConfig;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  RefPtr<Tavrin> mDevice;
};

TEST_F(AuthenticationMethodTest, ThePreferenceReachesRecordAndFile) {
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
    mDevice->authMethodConfig = "stale";
    mCapture->Clear();
    const nsresult rv = mHub->SetTavrinConfigAuthenticationMethod(mDevice);
    if (c.result == NS_ERROR_UNEXPECTED) {  // whatever the preference store answers
      EXPECT_TRUE(NS_FAILED(rv));
    } else {
      EXPECT_EQ(c.result, rv);
    }
    EXPECT_EQ(c.after ? c.after : c.before, Content());
    if (NS_SUCCEEDED(rv) || c.result == NS_ERROR_UNEXPECTED) {
      EXPECT_STREQ(c.record, mDevice->authMethodConfig.get());
    }
    size_t errors = 0;
    for (const auto& message : mCapture->Messages())
      errors += message.logger == "radioHub" && message.level == "ERROR";
    EXPECT_EQ(c.errors, errors);
  }
  fs::remove(mConfig);
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->SetTavrinConfigAuthenticationMethod(mDevice));
  EXPECT_FALSE(fs::exists(mConfig));
  EXPECT_EQ(1u, Logged("File doesn't exist."));
  mDevice->mPsn = "..";
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->SetTavrinConfigAuthenticationMethod(mDevice));
}

}  // namespace

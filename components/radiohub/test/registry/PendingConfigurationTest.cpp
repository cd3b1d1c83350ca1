// Whether a device still has to take its configuration: the picture-frame
// preferences against its ".config".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/SavedConfigFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::SavedConfigFixture;

// The asterisk is a literal part of the preference name and stands for all devices. A saved key is
// the name from "pictureframe." on, so the common and the device branch lead to the same key.
constexpr char kCommon[] = "vemto.radio-hub.device.tavrin.*.pictureframe.";
constexpr char kOwn[] = "vemto.radio-hub.device.tavrin.3.pictureframe.";

// Each test sets up two sides, preferences through SetPref and the saved file through mConfig, and
// then asks the hub whether they differ.
class PendingConfigurationTest : public SavedConfigFixture {
 protected:
  void TearDown() override {
    // The prefix ends before the device's part of the name, so this removes the common and the
    // device branch together. It runs first, while the base fixture is still set up.
    mPrefs->DeleteBranch("vemto.radio-hub.device.tavrin.");
    SavedConfigFixture::TearDown();
  }
  // "c" a common and "d" a device preference; type "b", "i" or "s".
  void SetPref(const std::string& aWhere, const std::string& aLeaf, char aType,
               const std::string& aValue) {
    const std::string name = (aWhere == "c" ? kCommon : kOwn) + aLeaf;
    if (aType == 'b') mPrefs->SetBoolPref(name.c_str(), aValue == "true");
    // std::stoi throws on text that does not start with a number, so values of type 'i' have to be
    // decimal.
    if (aType == 'i') mPrefs->SetIntPref(name.c_str(), std::stoi(aValue));
    if (aType == 's') mPrefs->SetCharPref(name.c_str(), aValue.c_str());
  }
};

// One row for SetPref, with the fields in the order of its parameters.
struct Pref {
  const char* where;
  const char* leaf;
  char type;
  const char* value;
};

// Pending means that some preference in force is absent from the file, has another type there or
// another value. A device preference hides the common one of the same key, even when their types
// differ. Saved keys without a preference do not count, so with no preferences at all even an
// empty file is not pending.
TEST_F(PendingConfigurationTest, PreferencesAgainstTheSavedConfiguration) {
  const struct {
    const char* name;
    std::vector<Pref> prefs;
    const char* config;
    bool pending;
    const char* logged;  // a line the case shows, or nullptr
  } cases[] = {
      {"no preference",
       {},
       R"({"vemto.radio-hub.device.id":3})",
       false,
       "End Configuration not pending"},
      {"equal values of all types",
       {{"c", "wakeup.heartbeat.mode", 'b', "true"},
        {"c", "wakeup.heartbeat.period", 'i', "60"},
        {"d", "wpan1.authentication.method", 's', "pincode"}},
       R"({"vemto.radio-hub.device.id":3,"pictureframe.wakeup.heartbeat.mode":true,)"
       R"("pictureframe.wakeup.heartbeat.period":60,)"
       R"("pictureframe.wpan1.authentication.method":"pincode"})",
       false,
       nullptr},
      {"new preference",
       {{"c", "picture.filename", 's', "p.ppk"}},
       "{}",
       true,
       "Couldn't get property pictureframe.picture.filename : probably new pref"},
      {"type change",
       {{"c", "wakeup.heartbeat.period", 'i', "60"}},
       R"({"pictureframe.wakeup.heartbeat.period":"sixty"})",
       true,
       nullptr},
      {"string differing in case",
       {{"d", "wpan1.authentication.method", 's', "pincode"}},
       R"({"pictureframe.wpan1.authentication.method":"PINCODE"})",
       true,
       nullptr},
      {"changed int",
       {{"c", "wakeup.heartbeat.period", 'i', "60"}},
       R"({"pictureframe.wakeup.heartbeat.period":30})",
       true,
       nullptr},
      {"changed bool",
       {{"c", "wakeup.heartbeat.mode", 'b', "false"}},
       R"({"pictureframe.wakeup.heartbeat.mode":true})",
       true,
       nullptr},
      // One key, two values: the device preference differs from the saved one.
      {"a key in both branches",
       {{"c", "wakeup.heartbeat.period", 'i', "60"}, {"d", "wakeup.heartbeat.period", 'i', "90"}},
       R"({"pictureframe.wakeup.heartbeat.period":60})",
       true,
       nullptr},
      // The device took its own value: the common one it hides is no change.
      {"a key in both branches, the device's value saved",
       {{"c", "wakeup.heartbeat.period", 'i', "60"}, {"d", "wakeup.heartbeat.period", 's', "90"}},
       R"({"pictureframe.wakeup.heartbeat.period":"90"})",
       false,
       "End Configuration not pending"},
      {"empty file",
       {{"c", "wakeup.heartbeat.period", 'i', "60"}},
       "",
       true,
       "Can't create property bag from tavrin configuration file. This should never happend in "
       "here"},
      {"array file", {{"c", "wakeup.heartbeat.period", 'i', "60"}}, "[1]", true, nullptr},
      {"empty file, no preference", {}, "", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preferences outlast a pass of the loop, so those of the previous case have to go before the
    // next are set.
    mPrefs->DeleteBranch("vemto.radio-hub.device.tavrin.");
    for (const Pref& p : c.prefs) SetPref(p.where, p.leaf, p.type, p.value);
    // Opening truncates the old content, and the temporary stream is closed at the end of the
    // statement, so the text is in the file before the hub reads it.
    std::ofstream(mConfig) << c.config;
    mCapture->Clear();
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails the
    // check.
    bool pending = !c.pending;
    // An empty or an array file is no error for the caller: the call succeeds and the answer is in
    // the flag.
    EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(mDevice, &pending));
    EXPECT_EQ(c.pending, pending);
    if (c.logged) {
      EXPECT_EQ(1u, Logged(c.logged));
    }
  }
}

TEST_F(PendingConfigurationTest, PinCodesAreMaskedInTraces) {
  SetPref("d", "wpan1.authentication.pincode", 'i', "4321");
  std::ofstream(mConfig) << R"({"pictureframe.wpan1.authentication.pincode":1234})";
  bool pending = false;
  EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(mDevice, &pending));
  EXPECT_TRUE(pending);
  // The names of the preference and the key stay readable; just the two values are replaced.
  EXPECT_EQ(1u, Logged("Configuration pending : int pref " + std::string(kOwn) +
                       "wpan1.authentication.pincode value ******** to prop name "
                       "pictureframe.wpan1.authentication.pincode value ********"));
  // Saving the new pin compares it with the old one: masked too.
  EXPECT_EQ(NS_OK, mHub->SetConfigKey(nsRadioHub::TAVRIN, "07B45BA0"_ns,
                                      u"pictureframe.wpan1.authentication.pincode"_ns,
                                      nsRadioHub::typedValue(4321)));
  EXPECT_EQ(1u, Logged("Comparing property to set ******** to current ******** equals  false"));
  // Looks for both pins in each captured message. The serial number 07B45BA0 reads 01234-23456 in
  // decimal, which contains 1234, so a trace printing that form would fail here as well.
  for (const auto& message : mCapture->Messages()) {
    EXPECT_EQ(std::string::npos, message.text.find("4321")) << message.text;
    EXPECT_EQ(std::string::npos, message.text.find("1234")) << message.text;
  }
}

// Checks the order of decisions: a requested pin reset answers at once, then the serial number is
// checked, and the file is looked for last.
TEST_F(PendingConfigurationTest, PinResetRequestMissingFileAndBadSerialNumbers) {
  bool pending = true;
  mDevice->mResetToPincodePending = true;
  mDevice->mPsn = "..";  // the request decides first
  EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(mDevice, &pending));
  EXPECT_TRUE(pending);
  mDevice->mResetToPincodePending = false;
  // None of these texts can serve as a single file or directory name of its own.
  for (const char* psn : {"", ".", "..", "a/b"}) {
    mDevice->mPsn = psn;
    // Set to true again before each call, because the flag must come back false even when the call
    // fails.
    pending = true;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->GetIsConfigurationPending(mDevice, &pending)) << psn;
    EXPECT_FALSE(pending);
  }
  mDevice->mPsn = "07B45BA0";
  pending = true;
  // This test writes no file, and a missing one is a failure rather than a pending configuration.
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->GetIsConfigurationPending(mDevice, &pending));
  EXPECT_FALSE(pending);
  EXPECT_EQ(1u, Logged("File doesn't exist."));
}

// SetDownloadedTavrinConfig merges the preferences in force into the saved file, and
// GetIsConfigurationPending must then find no difference. The two have to agree on which branch
// wins, or a device would stay pending for good.
TEST_F(PendingConfigurationTest, ADownloadedConfigurationIsNoLongerPending) {
  const struct {
    const char* name;
    const char* before;  // nullptr: no file
    const char* after;
  } cases[] = {
      {"no file", nullptr,
       R"({"vemto.radio-hub.device.id":3,"pictureframe.wakeup.heartbeat.mode":true,)"
       R"("pictureframe.wakeup.heartbeat.period":60,"pictureframe.picture.filename":"P.ppk"})"},
      // Unrelated and deleted keys stay; a value differing in case is written.
      {"other keys",
       R"({"vemto.radio-hub.device.id":3,"pictureframe.gone":1,)"
       R"("pictureframe.picture.filename":"p.ppk"})",
       R"({"vemto.radio-hub.device.id":3,"pictureframe.gone":1,)"
       R"("pictureframe.picture.filename":"P.ppk","pictureframe.wakeup.heartbeat.mode":true,)"
       R"("pictureframe.wakeup.heartbeat.period":60})"},
      {"array file", "[1]",
       R"({"pictureframe.wakeup.heartbeat.mode":true,"pictureframe.wakeup.heartbeat.period":60,)"
       R"("pictureframe.picture.filename":"P.ppk"})"},
  };
  SetPref("c", "wakeup.heartbeat.mode", 'b', "true");
  SetPref("c", "wakeup.heartbeat.period", 'i', "60");
  SetPref("c", "picture.filename", 's', "P.ppk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case saved; without this the case with no file would start from a
    // complete one.
    fs::remove(mConfig);
    if (c.before) std::ofstream(mConfig) << c.before;
    ASSERT_EQ(NS_OK, mHub->SetDownloadedTavrinConfig(mDevice));
    bool pending = true;
    EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(mDevice, &pending));
    EXPECT_FALSE(pending);
    // Key order is the writer's; compare the keys as a set of members.
    const std::string content = Content();
    // Reordering members does not change the length of the text, so equal sizes together with the
    // members below detect lost or added keys without fixing an order.
    EXPECT_EQ(std::string(c.after).size(), content.size()) << content;
    for (const char* member : {R"("pictureframe.wakeup.heartbeat.period":60)",
                               R"("pictureframe.picture.filename":"P.ppk")"})
      EXPECT_NE(std::string::npos, content.find(member)) << content;
  }
  // Nothing changed: the file is not written again.
  fs::last_write_time(mConfig, fs::last_write_time(mConfig) - std::chrono::hours(1));
  // With the stamp set an hour back, a new write would show even where file times are coarse.
  const auto before = fs::last_write_time(mConfig);
  EXPECT_EQ(NS_OK, mHub->SetDownloadedTavrinConfig(mDevice));
  EXPECT_EQ(before, fs::last_write_time(mConfig));
  // A key in both branches ends with the device's value.
  SetPref("d", "wakeup.heartbeat.period", 'i', "90");
  // The common period is still 60 and the device's is now 90, so the file differs from the
  // preferences in force and is written with 90.
  EXPECT_EQ(NS_OK, mHub->SetDownloadedTavrinConfig(mDevice));
  EXPECT_NE(std::string::npos, Content().find(R"("pictureframe.wakeup.heartbeat.period":90)"));
  bool pending = true;
  EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(mDevice, &pending));
  EXPECT_FALSE(pending);
  // Taken again, it stays as it is: the hidden common value is no change.
  fs::last_write_time(mConfig, fs::last_write_time(mConfig) - std::chrono::hours(1));
  const auto taken = fs::last_write_time(mConfig);
  EXPECT_EQ(NS_OK, mHub->SetDownloadedTavrinConfig(mDevice));
  EXPECT_EQ(taken, fs::last_write_time(mConfig));
  // The same check of the serial number guards the writing side.
  mDevice->mPsn = "..";
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->SetDownloadedTavrinConfig(mDevice));
}

}  // namespace

// The audio settings over the audio connector stand-ins: the current output,
// switching connectors by name (an unknown one leaves the sound on), the
// offered connectors and what is saved.
#include <gtest/gtest.h>

#include <string>

#include "SettingsTestFixture.h"
#include "audio/uiAudio.h"
#include "nsISystemManager.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/DeviceStandInsTesting.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it

Json Connector(const char* name, bool enabled, int level = 50) {
  return {
      {"name", name}, {"enabled", enabled}, {"flag1", false}, {"flag2", true}, {"level", level}};
}

Json With(Json entry, const char* key, const Json& value) {
  entry[key] = value;
  return entry;
}

class AudioSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void SetUp() override {
    SettingsTestFixture::SetUp();
    WriteStandIn(
        "audio",
        {{"adapters",
          {Connector("HDMI", false), Connector("JACK", true, 200), Connector("SPDIF", false)}}});
    mAudio = new uiAudio();
  }
  void TearDown() override {
    mAudio = nullptr;
    SettingsTestFixture::TearDown();
  }
  std::string Settings() {
    bool flag1 = true, flag2 = false;
    uint8_t level1 = 1, level2 = 1;
    nsAutoCString name("old");
    nsresult rv = mAudio->GetAudioSettings(&flag1, &flag2, &level1, &level2, name);
    return std::to_string(uint32_t(rv)) + (flag1 ? " true" : " false") +
           (flag2 ? " true " : " false ") + std::to_string(level1) + " " + std::to_string(level2) +
           " " + name.get();
  }
  // "name:enabled,flag1,flag2,level" of each connector.
  static std::string States() {
    std::string states;
    const Json document = StandIn("audio");
    for (const Json& c : document["adapters"])
      states += c["name"].get<std::string>() + ":" + c["enabled"].dump() + "," + c["flag1"].dump() +
                "," + c["flag2"].dump() + "," + c["level"].dump() + " ";
    return states;
  }
  nsCOMPtr<uiIAudio> mAudio;
};

TEST_F(AudioSettingsTest, TheFirstEnabledOutputIsTheCurrentOne) {
  EXPECT_EQ("0 false true 200 200 JACK", Settings());
  MarkUnsaved();
  std::string file = PrefsFile();
  // Same connector: flags and level only, the second level unused.
  ASSERT_EQ(NS_OK, mAudio->SetAudioSettings(true, false, 80, 10, "JACK"_ns));
  EXPECT_EQ("HDMI:false,false,true,50 JACK:true,true,false,80 SPDIF:false,false,true,50 ",
            States());
  EXPECT_EQ(file, PrefsFile()) << "no preference changed: nothing saved";
  EXPECT_EQ(0u, mCapture->Count("ui", "change enabled adapter to 'JACK'"));
  // Another connector: the old one off, the new one on, the values on it.
  ASSERT_EQ(NS_OK, mAudio->SetAudioSettings(true, true, 30, 30, "SPDIF"_ns));
  EXPECT_EQ("HDMI:false,false,true,50 JACK:false,true,false,80 SPDIF:true,true,true,30 ", States());
  EXPECT_EQ(1u, mCapture->Count("ui", "change enabled adapter to 'SPDIF'"));
  EXPECT_EQ("0 true true 30 30 SPDIF", Settings());
}

TEST_F(AudioSettingsTest, AnUnknownConnectorLeavesTheSoundOn) {
  const std::string before = States();
  MarkUnsaved();
  const std::string file = PrefsFile();
  // A name no connector has is a bad argument, as is one holding a NUL
  // (the current one's name included).
  for (const char* name : {"SCART", "jack", "", "JACK\r\n", "\"JACK\""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              mAudio->SetAudioSettings(true, true, 1, 1, nsDependentCString(name)));
  }
  for (const nsCString& name : {nsCString("HDMI\0", 5), nsCString("JACK\0", 5)})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mAudio->SetAudioSettings(true, true, 1, 1, name));
  EXPECT_EQ(before, States());
  EXPECT_EQ(file, PrefsFile());
}

TEST_F(AudioSettingsTest, FailuresOfTheLookupAndTheOutputs) {
  const struct {
    const char* name;
    Json document;
    bool noManager;
    nsresult expected;
  } cases[] = {
      // First: a system manager handed out once stays for the process.
      {"no manager", {{"adapters", {Connector("JACK", true)}}}, true, NS_ERROR_UNEXPECTED},
      {"none enabled",
       {{"adapters", {Connector("HDMI", false), Connector("JACK", false)}}},
       false,
       NS_ERROR_FAILURE},
      {"no list", {{"noList", true}}, false, NS_ERROR_FAILURE},
      {"null output",
       {{"adapters", {With(Connector("JACK", true), "null", {"GetOutput"})}}},
       false,
       NS_ERROR_FAILURE},
      {"failing level",
       {{"adapters", {With(Connector("JACK", true), "fail", {{"GetLevel", kForced}})}}},
       false,
       nsresult(kForced)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStandIn("audio", c.document);
    if (c.noManager) vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID);
    // The flags are read before the level.
    const char* read =
        std::string(c.name) == "failing level" ? " false true 1 1 old" : " true false 1 1 old";
    EXPECT_EQ(std::to_string(uint32_t(c.expected)) + read, Settings());
    if (std::string(c.name) == "none enabled") {
      // No output is no state to keep: a valid call mends it.
      EXPECT_EQ(NS_OK, mAudio->SetAudioSettings(true, true, 1, 1, "JACK"_ns));
      EXPECT_EQ("0 true true 1 1 JACK", Settings());
    } else if (std::string(c.name) != "failing level") {
      EXPECT_EQ(c.expected, mAudio->SetAudioSettings(true, true, 1, 1, "JACK"_ns));
    }
    vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID, false);
  }
}

TEST_F(AudioSettingsTest, OnlyAChoiceOfNamedConnectorsIsOffered) {
  const struct {
    Json adapters;
    const char* offered;
  } cases[] = {
      {{Connector("HDMI", true), Connector("UNKNOWN", false), Connector("JACK", false)},
       "HDMI,JACK"},
      {{Connector("HDMI", true), Connector("UNKNOWN", false)}, ""},
      {Json::array(), ""},
  };
  for (const auto& c : cases) {
    WriteStandIn("audio", {{"adapters", c.adapters}});
    uint32_t count = 9;
    char** names = reinterpret_cast<char**>(1);
    ASSERT_EQ(NS_OK, mAudio->GetSupportedOutputConnectors(&count, &names));
    std::string offered;
    for (uint32_t i = 0; i < count; ++i) offered += std::string(i ? "," : "") + names[i];
    EXPECT_EQ(c.offered, offered);
    if (count == 0) {
      EXPECT_EQ(nullptr, names);
    } else {
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
    }
  }
  EXPECT_EQ(2u, mCapture->Count("ui", "connectorName UNKNOWN"));
}

}  // namespace

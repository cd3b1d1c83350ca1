// The capture input over its stand-in: the adapter kept from when the
// object is made, its device name, its input lists and pass-throughs.
#include <gtest/gtest.h>

#include <string>

#include "SettingsTestFixture.h"
#include "avcapture/uiAVCaptureAdapter.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/FailureCodes.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it

class AVCaptureAdapterTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  nsCOMPtr<uiIAVCaptureAdapter> Make(const Json& document) {
    // The state has to be written first, because the object looks for its adapter while it is
    // being made. Writing it again later changes what the kept adapter answers, not which adapter
    // is kept.
    WriteStandIn("avcapture", document);
    return new uiAVCaptureAdapter();
  }
  using Lister = nsresult (uiIAVCaptureAdapter::*)(uint32_t*, uint32_t**);
  // Calls one of the two list getters through a member pointer and puts the result into one
  // string: the count, the values, then "null" for a null array. Inputs 4, 7 and 9 give "3 4 7 9".
  // Count and pointer start as 9 and 1, so "0 null" shows that the getter itself reset both.
  static std::string Inputs(uiIAVCaptureAdapter* a, Lister list, nsresult* rv) {
    uint32_t count = 9;
    uint32_t* inputs = reinterpret_cast<uint32_t*>(1);
    *rv = (a->*list)(&count, &inputs);
    std::string text = std::to_string(count);
    for (uint32_t i = 0; i < count; ++i) text += " " + std::to_string(inputs[i]);
    if (!inputs) text += " null";
    // An empty list is expected to come back as null, so there is an array to free only when the
    // count is not zero.
    if (count) NS_Free(inputs);
    return text;
  }
};

TEST_F(AVCaptureAdapterTest, TheAdapterFoundWhenMade) {
  nsCOMPtr<uiIAVCaptureAdapter> a = Make({{"adapters",
                                           {{{"name", "cap0"},
                                             {"deviceName", "HDMI-In"},
                                             {"audioInputs", {4, 7, 9}},
                                             {"videoInputs", Json::array()}}}}});
  bool present = false;
  ASSERT_EQ(NS_OK, a->GetIsPresent(&present));
  EXPECT_TRUE(present);
  char* name = nullptr;
  ASSERT_EQ(NS_OK, a->GetDeviceName(&name));
  EXPECT_EQ("HDMI-In", std::string(name));
  NS_Free(name);
  nsresult rv = NS_ERROR_FAILURE;
  EXPECT_EQ("3 4 7 9", Inputs(a, &uiIAVCaptureAdapter::GetAvailableAudioInputs, &rv));
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ("0 null", Inputs(a, &uiIAVCaptureAdapter::GetAvailableVideoInputs, &rv));
  EXPECT_EQ(NS_OK, rv);
  // The numbers differ on the two sides: CaptureOperation1 arrives as the adapter's Operation3 and
  // CaptureOperation3 as its Operation1. Different arguments in each call make a mix-up visible.
  ASSERT_EQ(NS_OK, a->CaptureOperation1(1, 2, 3));
  ASSERT_EQ(NS_OK, a->CaptureOperation3(4, 5, 6));
  EXPECT_EQ(
      Json::parse(R"([{"op":"Operation3","args":[1,2,3]},{"op":"Operation1","args":[4,5,6]}])"),
      StandIn("avcapture")["adapters"][0]["calls"]);

  // Failures answer nothing and keep nothing.
  WriteStandIn("avcapture",
               {{"adapters",
                 {{{"name", "cap0"},
                   {"null", {"GetDevice"}},
                   {"fail", {{"GetAudioInputs", kForced}, {"GetVideoInputs", kForced}}}}}}});
  // A pointer that is not null beforehand, so the check below proves that the failing getter
  // cleared it.
  name = reinterpret_cast<char*>(1);
  EXPECT_EQ(NS_ERROR_FAILURE, a->GetDeviceName(&name));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ("0 null", Inputs(a, &uiIAVCaptureAdapter::GetAvailableAudioInputs, &rv));
  // The adapter fails with kForced, yet the caller gets the general NS_ERROR_FAILURE: the
  // adapter's own code is not passed on.
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  EXPECT_EQ("0 null", Inputs(a, &uiIAVCaptureAdapter::GetAvailableVideoInputs, &rv));
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  // Two, because the failed video query is logged with the same text as the audio one.
  EXPECT_EQ(2u, mCapture->Count("ui", "Query audio input list failed"));
  EXPECT_EQ(1u, mCapture->Count("ui", "Query adapter device failed"));
}

TEST_F(AVCaptureAdapterTest, WithoutAdapterOnlyPresenceAnswers) {
  nsCOMPtr<uiIAVCaptureAdapter> a = Make({{"adapters", Json::array()}});
  // Logged while the object is made, before any method is called.
  EXPECT_EQ(1u, mCapture->Count("ui", "No AVCapture Adapter found"));
  bool present = true;
  ASSERT_EQ(NS_OK, a->GetIsPresent(&present));
  EXPECT_FALSE(present);
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, a->GetDeviceName(&name));
  EXPECT_EQ(nullptr, name);
  nsresult rv = NS_OK;
  EXPECT_EQ("0 null", Inputs(a, &uiIAVCaptureAdapter::GetAvailableAudioInputs, &rv));
  EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, rv);
  EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, a->CaptureOperation2(1, 1, 1));
}

}  // namespace

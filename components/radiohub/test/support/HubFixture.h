// A hub of either process over a temporary profile and device root, with
// what it logs captured.
#ifndef RADIOHUB_TEST_SUPPORT_HUBFIXTURE_H
#define RADIOHUB_TEST_SUPPORT_HUBFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hub/nsRadioHub.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/TemporaryProfile.h"

namespace vemto::radiohub::test {

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("radiohub", "device"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
  }
  void TearDown() override {
    mHub = nullptr;
    mCapture.reset();
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // A new hub, initialised, in the web-server process (type 2) or the
  // player (type 0).
  nsRadioHub* MakeHub(int aProcessType) {
    SetProcessType(aProcessType);
    mHub = new nsRadioHub();
    EXPECT_EQ(NS_OK, mHub->Init());
    return mHub;
  }
  static void SetProcessType(int aProcessType) {
    HostEnvironment env = GetHostEnvironment();
    env.processType = aProcessType;
    SetHostEnvironment(env);
  }
  std::string DeviceRoot() const { return GetHostEnvironment().deviceRoot; }
  size_t Logged(const std::string& aText) const { return mCapture->Count("radioHub", aText); }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  RefPtr<nsRadioHub> mHub;
};

}  // namespace vemto::radiohub::test

#endif

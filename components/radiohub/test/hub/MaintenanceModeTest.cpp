// Maintenance mode through the interface: its keep-alive on the virtual
// clock, switched from a worker, and the dump written when it ends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

class MaintenanceModeTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    vemto::clock::UseVirtualTime(0);
  }
  void TearDown() override {
    vemto::clock::UseRealTime();
    HubFixture::TearDown();
  }
  bool Mode() {
    bool on = false;
    EXPECT_EQ(NS_OK, mHub->GetMaintenanceMode(&on));
    return on;
  }
  // Moves the virtual clock to `aMs` and runs what fell due on the main
  // thread.
  void AdvanceTo(int64_t aMs) {
    vemto::clock::Advance(aMs - mNow);
    mNow = aMs;
    EXPECT_TRUE(vemto::test::DrainEvents());
  }
  // What the hub logged from the first line with `aFrom` on, one message
  // a line.
  std::string LoggedFrom(const std::string& aFrom) const {
    std::string text;
    bool started = false;
    for (const auto& message : mCapture->Messages()) {
      if (message.logger != "radioHub") continue;
      started = started || message.text == aFrom;
      if (started) text += message.text + "\n";
    }
    return text;
  }

  int64_t mNow = 0;
};

TEST_F(MaintenanceModeTest, TheKeepAliveEndsTheModeFiveMinutesAfterTheLastSwitchOn) {
  MakeHub(2);
  mCapture->Clear();  // start-up's own dump
  const struct {
    int64_t at;
    int set;  // 1 on, 0 off, -1 nothing
    bool mode;
    size_t dumps;
  } steps[] = {
      {0, 1, true, 0},        {200000, 1, true, 0},    {400000, 1, true, 0},  {699999, -1, true, 0},
      {700000, -1, false, 0}, {800000, 0, false, 1},   {800000, 0, false, 2}, {900000, 1, true, 2},
      {950000, 0, false, 3},  {1300000, -1, false, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    AdvanceTo(step.at);
    if (step.set >= 0) {
      EXPECT_EQ(NS_OK, mHub->SetMaintenanceMode(step.set == 1));
    }
    EXPECT_EQ(step.mode, Mode());
    EXPECT_EQ(step.dumps, Logged("End DumpDebugInfo"));
  }
  EXPECT_EQ(1u, Logged("End MaintenanceModeTimeout"));
}

// A remote caller switches the mode on from a worker: the keep-alive is
// armed on the main thread and runs out there.
TEST_F(MaintenanceModeTest, SwitchedOnFromAWorkerItRunsOutOnTheMainThread) {
  MakeHub(2);
  std::thread worker([hub = mHub] { EXPECT_EQ(NS_OK, hub->SetMaintenanceMode(true)); });
  worker.join();
  EXPECT_TRUE(Mode());
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [this] { return Logged("(Re)Initializing keep alive timer : mode is maintenance") == 1; },
      5000));
  AdvanceTo(299999);
  EXPECT_TRUE(Mode());
  AdvanceTo(300000);
  EXPECT_FALSE(Mode());
  EXPECT_EQ(1u, Logged("End MaintenanceModeTimeout"));

  // Switched off from a worker: the dump is written on the main thread.
  std::thread off([hub = mHub] { EXPECT_EQ(NS_OK, hub->SetMaintenanceMode(false)); });
  off.join();
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([this] { return Logged("End DumpDebugInfo") == 1; }, 5000));
}

TEST_F(MaintenanceModeTest, ThePlayerOnlyKeepsTheFlag) {
  MakeHub(0);
  EXPECT_EQ(NS_OK, mHub->SetMaintenanceMode(true));
  AdvanceTo(600000);
  EXPECT_TRUE(Mode());
  EXPECT_EQ(NS_OK, mHub->SetMaintenanceMode(false));
  EXPECT_FALSE(Mode());
  EXPECT_EQ(0u, Logged("End DumpDebugInfo"));
  EXPECT_EQ(0u, Logged("Canceling keep alive timer : mode is normal"));
}

// Switching off tells it, then every slot and enabled EnOcean device; a
// device's pin never shows.
TEST_F(MaintenanceModeTest, SwitchingOffWritesTheDump) {
  MakeHub(2);
  RefPtr<Tavrin> paired = new Tavrin();
  paired->mId = "3";
  paired->mPsn = "06415678";
  paired->mPairingState = Tavrin::PAIRING_PAIRED;
  paired->mHostName = "frame-3";
  paired->mRxPower = "-61";
  paired->mUuid = "0641567807B45BA0";
  paired->mCentralPsn = "07B45BA0";
  paired->mAuthenticationMethodConfig = "pincode";
  paired->mAuthenticationMethodAdvertise = "pincode";
  paired->mPinCode = 4321;
  paired->mTryToConnectCnt = 4;
  paired->mDirSuccessCnt = 6;  // more listings than attempts: a negative share, not a wrap
  paired->mKermitErrorCnt = 1;
  paired->mImageDownloadCnt = 2;
  paired->mSupervisionTimeoutCnt = 3;
  HubAccess::Tavrins(mHub)[2] = paired;
  RefPtr<GAPBroadcaster> sensor = new EnOceanSensor();
  sensor->mMacAddress = "E50012345678";
  sensor->mDeviceId = "1";
  sensor->mDeviceType = "E500";
  sensor->mRxPower = "-70";
  HubAccess::EnabledSensors(mHub) = {sensor, nullptr};
  RefPtr<GAPBroadcaster> button = new EnOceanPushbutton();
  button->mMacAddress = "E215001122AA";
  button->mDeviceId = "2";
  button->mDeviceType = "E215";
  HubAccess::EnabledPushbuttons(mHub) = {nullptr, button};

  EXPECT_EQ(NS_OK, mHub->SetMaintenanceMode(true));
  EXPECT_EQ(NS_OK, mHub->SetMaintenanceMode(false));
  std::ifstream golden(RADIOHUB_TEST_DATA "/MaintenanceDump.txt", std::ios::binary);
  ASSERT_TRUE(golden);
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(expected.str(), LoggedFrom("Canceling keep alive timer : mode is normal"));
  EXPECT_EQ(std::string::npos, LoggedFrom("Begin SetMaintenanceMode").find("4321"));
}

}  // namespace

// The hub's attributes in both processes, maintenance mode's time-out on
// the virtual clock, and the removal of every device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "vemto/Clock.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/TestMainLoop.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// Runs a hub as the web-server process (type 2) and as the player (type 0) and compares what the
// two answer. The helpers lay out files below the fixture's device root or build device records,
// and HubAccess puts those records straight into the hub's lists. Tests that count log lines over
// several passes clear the capture between them. Where time matters, the virtual clock is switched
// on before maintenance mode is, so that the time-out is measured in virtual milliseconds.
class HubAttributesTest : public HubFixture {
 protected:
  // Has to run before MakeHub, since the hub made next is the one expected to find the adapter.
  // The directory comes first because ofstream does not create parents, and the unnamed stream
  // closes at the end of its statement, so the JSON is complete on disk on return.
  static void ListSerialAdapter() {
    const std::string path = vemto::DeviceStandInFile("serial");
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << R"({"adapters": [{"name": "board-to-board_1", "device": "/dev/null"}]})";
  }
  static void Touch(const fs::path& aPath) {
    fs::create_directories(aPath.parent_path());
    std::ofstream(aPath) << "x";
  }
  // The serial number doubles as the directory name under the profile and transfer roots, so it
  // must match the paths a test touches.
  static RefPtr<Tavrin> PairedTavrin(const char* aPsn, const char* aId) {
    RefPtr<Tavrin> tavrin = new Tavrin();
    tavrin->mPsn = aPsn;
    tavrin->mId = aId;
    tavrin->mPairingState = Tavrin::PAIRING_PAIRED;
    return tavrin;
  }
  // nsDependentCString only wraps aMac without copying it, so callers pass literals, which outlive
  // the call.
  static RefPtr<GAPBroadcaster> Broadcaster(const char* aMac, const char* aId) {
    RefPtr<GAPBroadcaster> device = new GAPBroadcaster(nsDependentCString(aMac));
    device->mDeviceId = aId;
    return device;
  }
};

TEST_F(HubAttributesTest, MaxPairedDevicesAndMaintenanceModeInBothProcesses) {
  for (int process : {2, 0}) {
    nsRadioHub* hub = MakeHub(process);
    // Both variables start at values the hub must not answer, so a getter that returns NS_OK
    // without writing is noticed.
    uint32_t max = 0;
    bool maintenance = true;
    EXPECT_EQ(NS_OK, hub->GetMaxPairedDevices(&max));
    EXPECT_EQ(10u, max);
    EXPECT_EQ(NS_OK, hub->GetMaintenanceMode(&maintenance));
    EXPECT_FALSE(maintenance);
    EXPECT_EQ(1u, Logged("End GetMaxPairedDevices"));
    // The second pass expects exactly one log line again, so the first pass's line has to go.
    mCapture->Clear();
  }
}

TEST_F(HubAttributesTest, InternalErrorNamesAMissingSerialAdapterAndIsTheWebServersOnly) {
  // 99 is neither of the expected answers, 1 without an adapter and 0 with one.
  uint32_t error = 99;
  EXPECT_EQ(NS_OK, MakeHub(2)->GetInternalError(&error));
  EXPECT_EQ(1u, error) << Log();
  EXPECT_EQ(1u, Logged("Error getting serial adapter board-to-board_1"));

  ListSerialAdapter();
  auto up = [](nsRadioHub*) { return NS_OK; };
  // Both callbacks answer NS_OK, so with the adapter now listed nothing in the bring-up is left to
  // raise the error.
  vemto::radiohub::testing::SetBringUp(up, up);
  EXPECT_EQ(NS_OK, MakeHub(2)->GetInternalError(&error));
  EXPECT_EQ(0u, error);

  // Set back to 99 because the last call left 0; the player must fail and leave the caller's
  // variable untouched.
  error = 99;
  EXPECT_EQ(NS_ERROR_FAILURE, MakeHub(0)->GetInternalError(&error));
  EXPECT_EQ(99u, error);
  EXPECT_EQ(1u, Logged("Tarsilo Process type"));
}

TEST_F(HubAttributesTest, MaintenanceModeEndsFiveMinutesAfterTheLastSwitchOn) {
  nsRadioHub* hub = MakeHub(2);
  vemto::clock::UseVirtualTime(0);
  auto mode = [hub] {
    bool on = false;
    EXPECT_EQ(NS_OK, hub->GetMaintenanceMode(&on));
    return on;
  };
  // Timers due by an Advance are posted to the main thread; run them.
  auto advanceTo = [&, now = int64_t(0)](int64_t aMs) mutable {
    // Advance takes a distance, not a time: going from 200000 to 499999 moves the clock by 299999.
    // The lambda keeps its own position in now, which is why it is mutable.
    vemto::clock::Advance(aMs - now);
    now = aMs;
    EXPECT_TRUE(vemto::test::DrainEvents());
  };
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  advanceTo(200000);
  EXPECT_TRUE(mode());
  // Switching on again restarts the 300000 ms: the end moves from 300000 to 200000 + 300000 =
  // 500000, so the mode is still on at 499999.
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  advanceTo(499999);
  EXPECT_TRUE(mode());
  advanceTo(500000);
  EXPECT_FALSE(mode());
  EXPECT_EQ(1u, Logged("End MaintenanceModeTimeout"));

  // Switched off by hand: the time-out is cancelled with it.
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, false));
  // Armed at 500000, the time-out would have been due at 800000. The count stays at the one from
  // the first run.
  advanceTo(900000);
  EXPECT_EQ(1u, Logged("End MaintenanceModeTimeout"));
  EXPECT_EQ(1u, Logged("Canceling keep alive timer : mode is normal"));

  // A time-out without its hub does nothing.
  nsRadioHub::MaintenanceModeTimeout(nullptr, nullptr);
  // The clock is not part of the hub, so it is put back here for the tests that follow.
  vemto::clock::UseRealTime();
}

TEST_F(HubAttributesTest, ThePlayersMaintenanceModeHasNoTimeOut) {
  nsRadioHub* hub = MakeHub(0);
  vemto::clock::UseVirtualTime(0);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  // Twice the web server's five minutes; draining the queue runs whatever fell due before the flag
  // is read.
  vemto::clock::Advance(600000);
  EXPECT_TRUE(vemto::test::DrainEvents());
  bool on = false;
  EXPECT_EQ(NS_OK, hub->GetMaintenanceMode(&on));
  EXPECT_TRUE(on);
  vemto::clock::UseRealTime();
}

TEST_F(HubAttributesTest, DeleteAllDevicesNeedsMaintenanceModeAndKeepsTheProfileRoot) {
  const fs::path profileRoot = DeviceRoot() + "/usr/tarsilo/profile/ux2100";
  const fs::path tavrinFile = profileRoot / "tavrin/07B45BA0/.paired";
  const fs::path sensorFile = profileRoot / "broadcaster_devices/E50012345678/.config";
  const fs::path sibling = profileRoot / "other-component.cfg";
  const fs::path transfer = DeviceRoot() + "/tmp/tavrin/file_transfer/07B45BA0/normal/x";
  const fs::path otherTransfer = DeviceRoot() + "/tmp/tavrin/file_transfer/0FFFFFFF/normal/x";

  for (int process : {2, 0}) {
    SCOPED_TRACE(process);
    // Made after start-up, which would load (or remove) them.
    nsRadioHub* hub = MakeHub(process);
    for (const fs::path& path : {tavrinFile, sensorFile, sibling, transfer, otherTransfer})
      Touch(path);
    // A reference, so the checks after the deletion look at the hub's own list and not at a copy.
    auto& tavrins = HubAccess::Tavrins(hub);
    tavrins[0] = PairedTavrin("07B45BA0", "1");
    // Ten empty positions make index 2 valid; position and id differ by one, hence id 3 at index
    // 2.
    HubAccess::EnabledSensors(hub).assign(10, nullptr);
    HubAccess::EnabledSensors(hub)[2] = Broadcaster("E50012345678", "3");
    HubAccess::EnabledPushbuttons(hub).assign(10, nullptr);

    // A new hub starts with the mode off, so the refusal comes first in both passes and must leave
    // the files alone.
    EXPECT_EQ(NS_ERROR_FAILURE, hub->DeleteAllDevices());
    EXPECT_EQ(1u, Logged("Need to be in maintenance mode"));
    EXPECT_TRUE(fs::exists(tavrinFile));

    ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
    EXPECT_EQ(NS_OK, hub->DeleteAllDevices());
    EXPECT_FALSE(fs::exists(profileRoot / "tavrin"));
    EXPECT_FALSE(fs::exists(profileRoot / "broadcaster_devices"));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_TRUE(fs::exists(otherTransfer));  // no paired device of that number
    if (process == 2) {
      // Two levels up from the file is the directory 07B45BA0 itself: the device's whole transfer
      // tree goes, not just its content.
      EXPECT_FALSE(fs::exists(transfer.parent_path().parent_path()));
      EXPECT_EQ(nullptr, tavrins[0]);
      EXPECT_EQ(nullptr, HubAccess::EnabledSensors(hub)[2]);
      // A removed sensor is not forgotten: it moves to the available list with its address kept
      // and its id emptied.
      ASSERT_EQ(1u, HubAccess::AvailableSensors(hub).size());
      EXPECT_TRUE(HubAccess::AvailableSensors(hub)[0]->mMacAddress.EqualsLiteral("E50012345678"));
      EXPECT_TRUE(HubAccess::AvailableSensors(hub)[0]->mDeviceId.IsEmpty());
    } else {
      // The player's lists are placeholders; only the disk changes.
      EXPECT_TRUE(fs::exists(transfer));
      EXPECT_TRUE(tavrins[0]->mPsn.EqualsLiteral("07B45BA0"));
      EXPECT_NE(nullptr, HubAccess::EnabledSensors(hub)[2]);
    }
    // Neither root there: nothing to do, and no error.
    EXPECT_EQ(NS_OK, hub->DeleteAllDevices());
    // Three calls but two endings, because the refused one does not reach its last log line.
    EXPECT_EQ(2u, Logged("End DeleteAllDevices"));
    mCapture->Clear();
    // Transfer files outlive the deletion in both passes, so the test clears them itself.
    fs::remove_all(DeviceRoot() + "/tmp");
  }
}

}  // namespace

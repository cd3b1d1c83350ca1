// The module's errors and silences: "ERR" while scanning or connected, the
// prompt supervision after a reboot or a reset, the response timer's
// verdict by state, and the restart of the player when resets do not help.
#include <gtest/gtest.h>

#include "EngineScenario.h"

namespace vemto::radiohub::test {
namespace {

// Long enough for a loaded machine under the sanitizers.
constexpr uint32_t kWaitMs = 60000;

class RecoveryTest : public EngineScenario {
 protected:
  // A scan runs: the scan command was acknowledged.
  void StartScanning() {
    ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
    ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####"));
  }
};

TEST_F(RecoveryTest, AnErrorDuringTheScanRebootsTheModuleAndItsPromptRestartsTheScan) {
  for (bool observer : {false, true}) {
    SCOPED_TRACE(observer ? "observer role" : "plain scan");
    HubAccess::ObserverEnabled(mHub) = observer;
    const size_t ends = Logged("#### END ST_START_SCAN ####");
    const size_t before = mModule.Commands().size();
    ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
    ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", ends + 1));
    mModule.Send("ERR");
    ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", ends + 2));
    const std::vector<std::string> scan =
        observer ? std::vector<std::string>{"J,1", "F,012C,012C"} : std::vector<std::string>{"F"};
    std::vector<std::string> expected = scan;
    expected.push_back("R,1");
    expected.insert(expected.end(), scan.begin(), scan.end());
    EXPECT_EQ(expected, Commands(before));
    EXPECT_EQ(observer ? 2u : 0u, Logged("Set observer role success")) << AllLogged();
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
    EXPECT_FALSE(HubAccess::ResetInProgress(mHub));
    EXPECT_FALSE(HubAccess::WaitCmdAfterReset(mHub));
  }
  EXPECT_EQ(2u, Logged("Rebooting writecount 4"));
  EXPECT_EQ(0u, HubAccess::ResetCalls(mHub));
}

TEST_F(RecoveryTest, ASilentModuleIsPowerCycledEvery2000MsAndTheFifthFailureRestartsThePlayer) {
  StartScanning();
  mModule.Script("R,1", "");
  mModule.Send("ERR");
  // The clock stands still from here: each expiry is counted from the
  // reboot command.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return Logged("End OnErrorReceived") == 1 && mModule.Commands().back().text == "R,1"; },
      kWaitMs));
  // The reboot's prompt wait, then one power cycle per expiry.
  for (uint32_t reset = 1; reset <= 5; ++reset) {
    SCOPED_TRACE(reset);
    vemto::clock::Advance(1999);
    // The response timer runs out on the main thread; the engine thread may
    // be waiting for the clock, so it is not drained here.
    EXPECT_TRUE(vemto::test::DrainEvents());
    EXPECT_EQ(reset - 1, HubAccess::ResetCalls(mHub));
    vemto::clock::Advance(1);
    // Each expiry is counted from the end of the power cycle.
    ASSERT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return Logged("End ResetSerialAndRetry") == reset; }, kWaitMs));
    EXPECT_EQ(reset, HubAccess::ResetCalls(mHub));
  }
  EXPECT_EQ(5u, Logged("[Software reboot didn't return status : reboot HW]"));
  EXPECT_EQ(0u, Restarts());
  vemto::clock::Advance(2000);
  ASSERT_TRUE(PumpUntilLogged("End AbortProcess"));
  EXPECT_EQ(1u, Logged("[Reboot HW 5 times without success : aborting process]"));
  EXPECT_EQ(1u, Restarts());
  // Nothing is armed any more: no further reset, no second restart.
  vemto::clock::Advance(60000);
  EXPECT_TRUE(vemto::test::DrainEvents());
  EXPECT_EQ(5u, HubAccess::ResetCalls(mHub));
  EXPECT_EQ(1u, Restarts());
}

TEST_F(RecoveryTest, AnErrorWhileConnectedGivesTheDeviceTimeThenLeavesTheConnection) {
  StartScanning();
  RefPtr<Tavrin> device = new Tavrin();
  device->mMacAddress = "001EC01A2B3C";
  HubAccess::ConnectedTavrin(mHub) = device;
  HubAccess::SetRunningState(mHub, ST_CONNECTED);
  HubAccess::IsConnected(mHub) = true;
  const size_t before = mModule.Commands().size();
  mModule.Send("ERR");
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return Logged("End OnErrorReceived") == 1; }, kWaitMs));
  EXPECT_EQ(1u, Logged("Received Error during ST_CONNECTED"));
  EXPECT_FALSE(HubAccess::IsConnected(mHub));
  vemto::clock::Advance(5499);
  EXPECT_TRUE(vemto::test::DrainEvents());  // where the response timer runs out
  EXPECT_EQ(0u, device->mInputTimeoutCnt);
  vemto::clock::Advance(1);
  // The module has no link: the status query ends the connection at once.
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", 2));
  EXPECT_EQ(1u, device->mInputTimeoutCnt);
  EXPECT_EQ((std::vector<std::string>{"Q", "F"}), Commands(before));
  EXPECT_EQ(1u, Logged("Was already disconnected"));
}

// The response timer's verdict by the running state, with the scripted
// actions standing in for the states it leads to.
TEST_F(RecoveryTest, TheResponseTimerJudgesBySilenceByState) {
  SetBody(nullptr);
  RefPtr<Tavrin> device = new Tavrin();
  device->mId = "4";
  device->mPsn = "0641567B";
  device->mRxPower = "-60";
  HubAccess::ConnectedTavrin(mHub) = device;
  const struct {
    HubState state;
    const char* message;
    int ranState;  // -1: no action runs
    uint32_t Tavrin::*counter;
  } cases[] = {
      {ST_START_SCAN, "Notify : timeout during scan, ready to parse result of scan (0 elt(s))", -1,
       nullptr},
      {ST_STOP_SCAN, "Notify: generic Timeout response", -1, nullptr},
      {ST_AUTHENTICATION, "Notify: generic Timeout response", ST_START_SCAN, nullptr},
      {ST_CONNECT,
       "Notify: have not received Connected from distant tavrin (id:4 psn:0641567B rx:-60)",
       ST_STOP_CONNECTING, &Tavrin::mConnectedTimeoutCnt},
      {ST_CONNECTED,
       "Notify: have not received MLDP, HID Key or RFID key from distant tavrin (id:4 "
       "psn:0641567B rx:-60)",
       ST_DISCONNECT, &Tavrin::mInputTimeoutCnt},
      {ST_FILE_TRANSFER, "Notify: have not received Connection end from tavrin", ST_DISCONNECT,
       nullptr},
      {ST_RFID_EVENT, "Notify: didn't complete RFID sequence", ST_DISCONNECT,
       &Tavrin::mRfidIncompleteCnt},
      {ST_STOP_CONNECTING, "Notify: stop connecting did not go well", ST_START_SCAN, nullptr},
      {ST_DISCONNECT, "Notify: disconnect did not go well (no valid answer)", ST_START_SCAN,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    HubAccess::SetRunningState(mHub, c.state);
    ClearRan();
    const uint32_t counted = c.counter ? device.get()->*c.counter : 0;
    const size_t logged = Logged(c.message);
    ASSERT_EQ(NS_OK, mHub->Notify(nullptr));
    EXPECT_EQ(logged + 1, Logged(c.message));
    if (c.ranState >= 0) {
      ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return RanCount() == 1; }, kWaitMs));
      EXPECT_EQ(c.ranState, Ran()[0].state);
    }
    // The time-out event has run on the engine thread before the next case
    // sets another state: run late, it would act on that state instead.
    Settle();
    if (c.ranState < 0) {
      EXPECT_EQ(0u, RanCount());
    } else {
      EXPECT_EQ(1u, RanCount());
    }
    if (c.counter) {
      EXPECT_EQ(counted + 1, device.get()->*c.counter);
    }
  }
  EXPECT_TRUE(HubAccess::WaitFirstScanResult(mHub));

  // The prompt wait's expiry, by the reset flags.
  const struct {
    bool resetInProgress;
    uint32_t resetCount;
    const char* message;
    uint32_t resets;
    size_t restarts;
  } waits[] = {
      {false, 0, "[Last command didn't returned]", 1, 0},
      {true, 2, "[Software reboot didn't return status : reboot HW]", 1, 0},
      {true, 4, "[Software reboot didn't return status : reboot HW]", 1, 0},
      {true, 5, "[Reboot HW 5 times without success : aborting process]", 0, 1},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.message);
    HubAccess::WaitCmdAfterReset(mHub) = true;
    HubAccess::ResetInProgress(mHub) = w.resetInProgress;
    HubAccess::ResetCount(mHub) = w.resetCount;
    HubAccess::MldpMode(mHub) = true;
    const uint32_t resets = HubAccess::ResetCalls(mHub);
    const size_t restarts = Restarts();
    ASSERT_EQ(NS_OK, mHub->Notify(nullptr));
    EXPECT_EQ(resets + w.resets, HubAccess::ResetCalls(mHub));
    EXPECT_EQ(restarts + w.restarts, Restarts());
    EXPECT_TRUE(HubAccess::WaitCmdAfterReset(mHub));
    if (w.resets) {
      EXPECT_TRUE(HubAccess::ResetInProgress(mHub));
      EXPECT_EQ(w.resetCount + 1, HubAccess::ResetCount(mHub));
      EXPECT_FALSE(HubAccess::MldpMode(mHub));
    }
  }
}

}  // namespace
}  // namespace vemto::radiohub::test

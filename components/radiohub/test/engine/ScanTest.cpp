// The scan: its start by the observer preference, the hang check that acts
// only while the engine scans, the choice among a window's advertisements,
// and the removal of a device only after repeated claims of another central.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineScenario.h"
#include "vemto/HostEnvironment.h"

namespace vemto::radiohub::test {
namespace {

constexpr char kFirstPsn[] = "05A00001";
constexpr char kSecondPsn[] = "05A00002";
constexpr char kOtherCentral[] = "0641567B";

// An identifier: serial number, central, flags word with the priority as
// its low byte, the private tail.
std::string Identifier(const char* aPsn, const char* aCentral, int aPriority, int aFlags = 0x1000) {
  char flags[5];
  snprintf(flags, sizeof flags, "%04X", aFlags | aPriority);
  return std::string(aPsn) + aCentral + flags + "000000564D54";
}

std::string ScanLine(const std::string& aMac, const std::string& aIdentifier) {
  return aMac + ",0,tavrin," + aIdentifier + ",3C";
}

class ScanTest : public EngineScenario {
 protected:
  void SetUp() override {
    EngineScenario::SetUp();
    Pair(0, kFirstPsn);
    Pair(1, kSecondPsn);
  }
  RefPtr<Tavrin> Pair(size_t aSlot, const char* aPsn) {
    RefPtr<Tavrin> device = new Tavrin();
    device->mPsn = aPsn;
    device->mId.AppendInt(uint32_t(aSlot + 1));
    device->mPairingState = Tavrin::PAIRING_PAIRED;
    HubAccess::Tavrins(mHub)[aSlot] = device;
    return device;
  }
  // One scan window holding these lines, chosen from at once.
  void Window(const std::vector<std::string>& aLines) {
    HubAccess::SetRunningState(mHub, ST_START_SCAN);
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
    auto& candidates = HubAccess::ScanCandidates(mHub);
    candidates.clear();
    for (const std::string& line : aLines) {
      RefPtr<Tavrin> advertised = new Tavrin();
      ASSERT_EQ(NS_OK, advertised->InitFromAdvertise(nsCString(line.c_str())));
      candidates.push_back(advertised);
    }
    ASSERT_EQ(NS_OK, mHub->SelectTavrinToConnect());
    EXPECT_TRUE(candidates.empty());
  }
};

// The advertised priority decides; the scan stop, the authentication value
// and the connect command follow.
TEST_F(ScanTest, TheHighestPriorityIsConnected) {
  mModule.SetConnectsOnRequest(false);
  RefPtr<Tavrin> second = HubAccess::Tavrins(mHub)[1];
  second->mDirSuccessCnt = 1;
  for (int i = 0; i < 15; ++i) second->AddConnectionAttempt(i, 0);
  ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####"));
  const size_t before = mModule.Commands().size();
  mModule.Send(ScanLine("001EC0000001", Identifier(kFirstPsn, kOwnPsn, 0x23)));
  mModule.Send(ScanLine("001EC0000002", Identifier(kSecondPsn, kOwnPsn, 0x45)));
  ASSERT_TRUE(PumpUntil([&] { return mModule.Commands().size() == before + 3; }));
  EXPECT_EQ(1u, Logged("Notify : timeout during scan, ready to parse result of scan (2 elt(s))"));
  EXPECT_EQ(1u, Logged("Found tavrin to connect (id:2 psn:05A00002 rx:60) priority 69 nb tries 5"));
  EXPECT_EQ((std::vector<std::string>{"X", "SUW,00000000000000004000000000564D54,00000000",
                                      "E,0,001EC0000002"}),
            Commands(before));
  EXPECT_EQ(HubAccess::ConnectedTavrin(mHub), second);
  EXPECT_EQ("001EC0000002", std::string(second->mMacAddress.get()));
  EXPECT_EQ(1u, second->mTryToConnectCnt);
  ASSERT_EQ(15u, second->mRunningQualityArray.size());
  EXPECT_EQ(5u, second->mRunningQualityArray[0].tries);
  EXPECT_TRUE(second->mRunningQualityArray[0].tryToConnect);
  EXPECT_EQ(1, second->mRunningQualityArray[14].time);
  EXPECT_EQ(0u, HubAccess::Tavrins(mHub)[0]->mTryToConnectCnt);
}

TEST_F(ScanTest, PriorityTiesTriesAndMldpOnlyConnections) {
  SetBody(nullptr);
  const struct {
    int first, second;
    const char* chosen;
    const char* line;
    bool mldpOnly;
  } cases[] = {
      {0x23, 0x45, kSecondPsn,
       "Found tavrin to connect (id:2 psn:05A00002 rx:60) priority 69 nb tries 5", false},
      {0x33, 0x33, kFirstPsn,
       "Found tavrin to connect (id:1 psn:05A00001 rx:60) priority 51 nb tries 3", false},
      {0x12, 0x01, kFirstPsn, "Tavrin advertise indicate connection will be MLDP only", true},
      {0x22, 0x01, kFirstPsn, "Tavrin advertise indicate connection will not be MLDP only", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t logged = Logged(c.line);
    ClearRan();
    Window({ScanLine("001EC0000001", Identifier(kFirstPsn, kOwnPsn, c.first)),
            ScanLine("001EC0000002", Identifier(kSecondPsn, kOwnPsn, c.second))});
    EXPECT_EQ(logged + 1, Logged(c.line));
    EXPECT_EQ(std::string(c.chosen), HubAccess::ConnectedTavrin(mHub)->mPsn.get());
    EXPECT_EQ(c.mldpOnly, HubAccess::MldpOnly(mHub));
    ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return RanCount() == 1; }, 10000));
    EXPECT_EQ(ST_STOP_SCAN, Ran()[0].state);
  }
  // Unpaired devices only: nothing is chosen.
  ClearRan();
  Window({ScanLine("001EC0000009", Identifier("05A00009", kOwnPsn, 0x7F))});
  Settle();
  EXPECT_EQ(0u, RanCount());
  // Unreadable flags stop the choice and keep the window.
  mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
  RefPtr<Tavrin> bad = new Tavrin();
  bad->mPsn = kFirstPsn;
  bad->mUuid = "05A000010641567A10";
  HubAccess::ScanCandidates(mHub).push_back(bad);
  EXPECT_NE(NS_OK, mHub->SelectTavrinToConnect());
  EXPECT_EQ(1u, HubAccess::ScanCandidates(mHub).size());
}

// One advertisement naming another central proves nothing: only three
// windows in a row remove the device, and one naming this player starts
// the count again.
TEST_F(ScanTest, AnotherCentralMustBeClaimedInThreeWindowsInARow) {
  SetBody(nullptr);
  ASSERT_EQ(NS_OK, mHub->CreateDeviceDir(nsRadioHub::TAVRIN, nsLiteralCString(kFirstPsn)));
  ASSERT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS(nsLiteralCString(kFirstPsn)));
  const std::filesystem::path directory =
      vemto::DevicePath("/usr/tarsilo/profile/ux2100/tavrin/05A00001");
  ASSERT_TRUE(std::filesystem::is_directory(directory));
  RefPtr<Tavrin> paired = HubAccess::Tavrins(mHub)[0];
  const std::string foreign = ScanLine("001EC0000001", Identifier(kFirstPsn, kOtherCentral, 0x85));
  const std::string own = ScanLine("001EC0000001", Identifier(kFirstPsn, kOwnPsn, 0x85));
  const std::string deleted =
      "Another uxv holds this tavrin, deleting appaired tavrin with psn : 05A00001";
  const struct {
    std::vector<std::string> window;
    bool removed;
  } windows[] = {
      {{foreign, foreign}, false},                  // one window, however many lines
      {{foreign}, false},          {{own}, false},  // this player again: the count starts over
      {{foreign}, false},          {{foreign}, false}, {{foreign}, true},
  };
  int step = 0;
  for (const auto& w : windows) {
    SCOPED_TRACE(step++);
    ClearRan();
    Window(w.window);
    EXPECT_EQ(w.removed ? 1u : 0u, Logged(deleted));
    EXPECT_EQ(!w.removed, std::filesystem::exists(directory));
    // A device chosen starts the connection on the engine's thread: let it
    // run, so that it cannot land in the next window's count.
    Settle();
    EXPECT_EQ(w.window[0] == own ? 1u : 0u, RanCount());
  }
  // Every advertisement skipped is logged; the first window had two.
  EXPECT_EQ(5u, mCapture->Count("radioHub",
                                "Tavrin with psn 05A00001 advertises another central (1 of 3 scan "
                                "windows), not connected") +
                    mCapture->Count("radioHub",
                                    "Tavrin with psn 05A00001 advertises another central (2 of 3 "
                                    "scan windows), not connected"));
  // The slot holds a fresh record of its position; the old one keeps its
  // serial number for whoever still holds it.
  EXPECT_TRUE(HubAccess::Tavrins(mHub)[0]->mPsn.IsEmpty());
  EXPECT_EQ("1", std::string(HubAccess::Tavrins(mHub)[0]->mId.get()));
  EXPECT_EQ(kFirstPsn, std::string(paired->mPsn.get()));
}

TEST_F(ScanTest, TheHangCheckStopsOnlyAScanThatWentSilent) {
  ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####"));
  // The timer checks 960 s after the scan started; no input since.
  HubAccess::LastScanInputTime(mHub) = 0;
  size_t before = mModule.Commands().size();
  vemto::clock::Advance(960000);
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", 2)) << AllLogged();
  EXPECT_EQ(1u, Logged("Stop scan success"));
  EXPECT_EQ((std::vector<std::string>{"X", "F"}), Commands(before));

  // More than 930000 whole milliseconds without input, and only while the
  // engine scans; otherwise the check re-arms itself and sends nothing.
  const struct {
    HubState state;
    int64_t silentUs;
    bool stops;
  } cases[] = {
      {ST_START_SCAN, 930000999, false},      {ST_START_SCAN, 930001000, true},
      {ST_FILE_TRANSFER, 5000000000, false},  {ST_CONNECTED, 5000000000, false},
      {ST_AUTHENTICATION, 5000000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SCOPED_TRACE(c.silentUs);
    HubAccess::SetRunningState(mHub, c.state);
    HubAccess::LastScanInputTime(mHub) = vemto::clock::NowMicroseconds() - c.silentUs;
    const size_t scans = Logged("#### END ST_START_SCAN ####");
    const size_t armed = Logged("End CheckScanStateTimer");
    before = mModule.Commands().size();
    ASSERT_EQ(NS_OK, mHub->CheckScanState());
    EXPECT_EQ(armed + 1, Logged("End CheckScanStateTimer"));
    if (c.stops) {
      ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 1));
      EXPECT_EQ((std::vector<std::string>{"X", "F"}), Commands(before));
    } else {
      EXPECT_EQ(before, mModule.Commands().size());
    }
  }
}

}  // namespace
}  // namespace vemto::radiohub::test

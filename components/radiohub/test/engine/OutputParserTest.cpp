// The module output parser: line kinds, one line per pass, and the table of
// what each line does, with the module simulated on a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "ModuleSimulator.h"
#include "engine/ModuleLines.h"
#include "nsComponentManagerUtils.h"
#include "nsStreamUtils.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace vemto::radiohub::test {
namespace {

// Long enough for a loaded machine under the sanitizers; a main thread that
// waits this long for a lock is stalled, not slow.
constexpr uint32_t kWaitMs = 60000;
constexpr char kScanIdentifier[] = "05A1B2C30641567A01120000AA564D54";

std::string ScanLine(const std::string& aName, const std::string& aIdentifier = kScanIdentifier) {
  return "D88039F80080,0," + aName + "," + aIdentifier + ",C5";
}

TEST(ModuleLinesTest, StructuredLinesComeBeforeKeywords) {
  const struct {
    std::string line;
    bool promptAwaited;
    ModuleLine kind;
  } cases[] = {
      {"AOK\r\n", false, ModuleLine::Acknowledge},
      {"ERR\r\n", false, ModuleLine::Error},
      {"ERR AOK\r\n", false, ModuleLine::Error},
      {"MLDP\r\n", false, ModuleLine::DataMode},
      {"Notify,001B,00000000003B000001\r\n", false, ModuleLine::Notification},
      {"R,312E30.\r\n", false, ModuleLine::ReadValue},
      {"Connection End\r\n", false, ModuleLine::ConnectionEnd},
      {"Connected\r\n", false, ModuleLine::Connected},
      {"No Connection\r\n", false, ModuleLine::NoConnection},
      {"Reboot\r\n", false, ModuleLine::Reboot},
      {"CMD\r\n", true, ModuleLine::Prompt},
      {std::string("\x00\xF0\x13", 3) + "CMD\r\n", true, ModuleLine::Prompt},
      {"CMD\r\n", false, ModuleLine::Other},
      {"END\r\n", false, ModuleLine::ListEnd},
      // A device's advertised name is never the module's answer.
      {ScanLine("ERR") + "\r\n", false, ModuleLine::ScanResult},
      {ScanLine("CMD") + "\r\n", true, ModuleLine::ScanResult},
      {ScanLine("AOK") + "\r\n", false, ModuleLine::ScanResult},
      {ScanLine("Connected") + "\r\n", false, ModuleLine::ScanResult},
      {ScanLine("MLDP") + "\r\n", false, ModuleLine::ScanResult},
      {ScanLine("Reboot") + "\r\n", false, ModuleLine::ScanResult},
      {ScanLine("ERR", "FFFFFFFF0641567A01120000AA564D54") + "\r\n", false, ModuleLine::Other},
      {"E50012345678,0,C5,Brcst:0DFFDA03010000000A0B11223344\r\n", false, ModuleLine::Broadcast},
      {"E50012345678,0,ERR,Brcst:0D\r\n", false, ModuleLine::Broadcast},
      {"anything else\r\n", false, ModuleLine::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.kind, ClassifyModuleLine(nsDependentCSubstring(c.line.data(), c.line.size()),
                                         c.promptAwaited));
  }
}

class OutputParserTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    mModule.AttachAsSerialAdapter();
    MakeHub(2);
    mDevice = new Tavrin();
    mDevice->mId.AssignLiteral("2");
    mDevice->mPsn.AssignLiteral("05A1B2C3");
    mDevice->mRxPower.AssignLiteral("-59");
    mDevice->mHidReportHandle.AssignLiteral("001B");
  }
  void TearDown() override {
    if (mHub) HubAccess::SerialAdapter(mHub)->Close();
    mDevice = nullptr;
    EngineFixture::TearDown();
  }
  // A pass over the bytes given, as the adapter would make it.
  nsresult Pass(nsIInputStream* aInput) { return mHub->OnDataAvailable(aInput); }
  nsCOMPtr<nsIInputStream> Bytes(const std::string& aBytes) {
    nsCOMPtr<nsIInputStream> input;
    EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(input),
                                              nsDependentCSubstring(aBytes.data(), aBytes.size())));
    return input;
  }
  uint64_t Left(nsIInputStream* aInput) {
    uint64_t left = 0;
    aInput->Available(&left);
    return left;
  }
  bool RanBecomes(const std::vector<RanAction>& aExpected) {
    vemto::test::RunMainLoopUntil([&] { return Ran().size() >= aExpected.size(); }, kWaitMs);
    return Ran() == aExpected;
  }
  // Sends the bytes, then "END" as a mark: once the mark is read, every
  // line before it was handled.
  void SendAndSettle(const std::string& aBytes) {
    const size_t marks = Logged("Response is END");
    mModule.SendRaw(aBytes + "END\r\n");
    ASSERT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return Logged("Response is END") == marks + 1; }, kWaitMs));
  }
  bool TimerArmedFor(uint32_t aMs) {
    nsITimer* timer = HubAccess::EngineTimer(mHub);
    if (!timer) return false;
    nsCOMPtr<nsITimerCallback> callback;
    uint32_t delay = 0;
    timer->GetCallback(getter_AddRefs(callback));
    timer->GetDelay(&delay);
    return callback && delay == aMs;
  }

  ModuleSimulator mModule;
  RefPtr<Tavrin> mDevice;
};

TEST_F(OutputParserTest, OnePassHandlesOneLine) {
  // Two lines in one burst take two passes; the second stays in the stream.
  nsCOMPtr<nsIInputStream> burst = Bytes("AOK\r\nConnected\r\n");
  EXPECT_EQ(NS_OK, Pass(burst));
  EXPECT_EQ(1u, Logged("Response is AOK"));
  EXPECT_EQ(0u, Logged("Response is Connected"));
  EXPECT_EQ(11u, Left(burst));
  EXPECT_EQ("AOK", std::string(HubAccess::LastResponse(mHub).get()));
  EXPECT_EQ(NS_OK, Pass(burst));
  EXPECT_EQ(1u, Logged("Response is Connected"));
  EXPECT_EQ(0u, Left(burst));
  // A report that no state awaits makes the engine reset the module on its
  // own thread; the flags set below must not race with that reset.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return Logged("End ResetSerialAndRetry") == 1; },
                                            kWaitMs));
  HubAccess::EngineTimer(mHub)->Cancel();
  HubAccess::ResetInProgress(mHub) = false;

  // A line in pieces is handled once, when its line feed comes.
  EXPECT_EQ(NS_OK, Pass(Bytes("No Conn")));
  EXPECT_EQ("No Conn", std::string(HubAccess::SerialLineBuffer(mHub).get()));
  EXPECT_EQ(NS_OK, Pass(Bytes("ection\r")));
  EXPECT_EQ(0u, Logged("Response is No Connection"));
  EXPECT_EQ(NS_OK, Pass(Bytes("\nAOK\r\n")));
  EXPECT_EQ(1u, Logged("Response is No Connection"));
  EXPECT_TRUE(HubAccess::SerialLineBuffer(mHub).IsEmpty());

  // Output without a line feed is bounded: the overlong line goes whole,
  // the next one is read as usual.
  mCapture->Clear();
  const std::string flood(3000, 'A');
  EXPECT_EQ(NS_OK, Pass(Bytes(flood)));
  EXPECT_EQ(NS_OK, Pass(Bytes(flood + "OK\r\n")));
  EXPECT_LE(HubAccess::SerialLineBuffer(mHub).Length(), kMostModuleLineBytes);
  EXPECT_EQ(1u, Logged("Module output line longer than 1024 bytes dropped"));
  EXPECT_EQ(0u, Logged("Response is AOK"));
  EXPECT_EQ(NS_OK, Pass(Bytes("AOK\r\n")));
  EXPECT_EQ(1u, Logged("Response is AOK"));

  // While another reader owns the line nothing is read.
  for (auto* flag : {&HubAccess::MldpMode(mHub), &HubAccess::SyncCmdInProgress(mHub)}) {
    *flag = true;
    nsCOMPtr<nsIInputStream> held = Bytes("AOK\r\n");
    mCapture->Clear();
    EXPECT_EQ(NS_OK, Pass(held));
    EXPECT_EQ(5u, Left(held));
    EXPECT_EQ(1u, Logged("OnDataAvailable -> throwing input"));
    // A reset under way reads all the same, and leaves data mode.
    HubAccess::ResetInProgress(mHub) = true;
    EXPECT_EQ(NS_OK, Pass(held));
    EXPECT_EQ(1u, Logged("Response is AOK"));
    HubAccess::ResetInProgress(mHub) = false;
    *flag = false;
  }
}

TEST_F(OutputParserTest, ModemLineCallbacks) {
  // CTS is read from the adapter, whatever level the change reported.
  ASSERT_EQ(NS_OK, mHub->InitAdapter(true, 0, 115200));
  EXPECT_EQ(NS_OK, mHub->OnCTSChanged(true));
  EXPECT_EQ(1u, Logged("OnCTSChanged CTS level is : 0"));
  HubAccess::SerialAdapter(mHub)->Close();
  for (auto callback :
       {&nsRadioHub::OnDSRChanged, &nsRadioHub::OnRINGChanged, &nsRadioHub::OnDCDChanged})
    EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, (mHub->*callback)(true));
  EXPECT_EQ(1u, Logged("Begin OnRINGChanged"));
  EXPECT_EQ(1u, Logged("End OnDCDChanged"));
}

TEST_F(OutputParserTest, EachLineOnTheSimulator) {
  ASSERT_EQ(NS_OK, mHub->InitAdapter(false, 0, 115200));
  HubAccess::ConnectedTavrin(mHub) = mDevice;
  std::vector<RanAction> ran;
  auto expectRan = [&](std::initializer_list<RanAction> aMore) {
    ran.insert(ran.end(), aMore);
    EXPECT_TRUE(RanBecomes(ran));
  };

  // Connecting: the acknowledgement arms the wait for the report, which
  // arrives in the same burst.
  HubAccess::SetRunningState(mHub, ST_CONNECT);
  SendAndSettle("AOK\r\nConnected\r\n");
  expectRan({{ST_CONNECTED, ""}});

  // A line split across reads is handled once.
  mModule.SendRaw("No Conn");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return HubAccess::SerialLineBuffer(mHub).EqualsLiteral("No Conn"); }, kWaitMs));
  SendAndSettle("ection\r\n");
  expectRan({{ST_START_SCAN, ""}});

  // "Connection End" while connecting: three retries, then a new scan.
  HubAccess::SetRunningState(mHub, ST_CONNECT);
  for (int i = 0; i < 4; ++i) {
    SendAndSettle("Connection End\r\n");
    expectRan({{i < 3 ? ST_CONNECT : ST_START_SCAN, ""}});
  }
  EXPECT_EQ(1u, Logged("Retry connect to same tavrin for 3 times in a row"));
  EXPECT_EQ(1u, Logged("Retried connect to same tavrin too many times without success (id:2 "
                       "psn:05A1B2C3 rx:-59)"));
  EXPECT_EQ(4u, mDevice->mRecoverCnt);
  EXPECT_EQ(1u, mDevice->mConnectionEndBeforeConnectedCnt);

  // Keys of the connected device: F1 is a key, A an RFID key, after which
  // F1 is skipped; a key of neither kind is dropped.
  HubAccess::SetRunningState(mHub, ST_CONNECTED);
  SendAndSettle("Notify,001B,00000000003B000001\r\n");
  expectRan({{ST_HID_KEY_EVENT, "00000000003B000001"}});
  EXPECT_EQ(1, HubAccess::FirstInputKind(mHub));
  SendAndSettle("Notify,001B,00000000001E000001\r\n");
  expectRan({{ST_RFID_EVENT, "00000000001E000001"}});
  SendAndSettle("Notify,001B,00000000003B000001\r\n");
  EXPECT_EQ(1u, Logged("HID input while in RFID sequence, skipping."));
  SendAndSettle("Notify,001B,000000000050000001\r\n");
  EXPECT_EQ(1u, Logged("HID input key value isn't enabled for HID Key nor RFID"));
  // Only a full report of the device's own handle counts.
  for (const char* other : {"Notify,001C,00000000003B000001", "Notify,001B5,00000000003B000001",
                            "Notify,001B,00000000003B0000", "Notify,001B,0000000000G3B000001",
                            "Notify,001B,00000000003B00000100"}) {
    SCOPED_TRACE(other);
    SendAndSettle(std::string(other) + "\r\n");
  }
  HubAccess::FirstInputKind(mHub) = 3;
  mDevice->mHidReportHandle.Truncate();
  SendAndSettle("Notify,,00000000003B000001\r\n");
  HubAccess::ConnectedTavrin(mHub) = nullptr;
  SendAndSettle("Notify,001B,00000000003B000001\r\n");
  HubAccess::ConnectedTavrin(mHub) = mDevice;
  EXPECT_EQ(4u, Logged("Notification doesn't match with tavrin service type"));
  for (const char* report : {"00000000003B0000", "0000000000G3B000001", "00000000003B00000100"})
    EXPECT_EQ(1u, Logged("Notification HID report is no 9-byte report : " + std::string(report)));
  EXPECT_TRUE(RanBecomes(ran));

  // A characteristic's value answers the reader.
  SendAndSettle("R,312E30.\r\n");
  EXPECT_EQ("312E30", std::string(HubAccess::LastResponse(mHub).get()));

  // The prompt counts only while one is awaited; junk may come before it.
  HubAccess::SetRunningState(mHub, ST_START_SCAN);
  SendAndSettle("CMD\r\n");
  EXPECT_EQ(0u, Logged("Response is CMD"));
  HubAccess::WaitCmdAfterReset(mHub) = true;
  HubAccess::ResetInProgress(mHub) = true;
  SendAndSettle(std::string("\x00\xF0\x13", 3) + "CMD\r\n");
  EXPECT_EQ(1u, Logged("Response is CMD after reboot"));
  EXPECT_FALSE(HubAccess::WaitCmdAfterReset(mHub));
  expectRan({{ST_START_SCAN, ""}});

  // "ERR" during a reset goes straight to the hardware reset; otherwise to
  // the module's error recovery.
  const uint32_t resets = HubAccess::ResetCalls(mHub);
  SendAndSettle("ERR\r\n");
  EXPECT_EQ(1u, Logged("Error while software reboot of RN4020 : HW reboot"));
  EXPECT_EQ(resets + 1, HubAccess::ResetCalls(mHub));
  HubAccess::ResetInProgress(mHub) = false;
  // The recovery drops what is still unread, so the mark cannot follow the
  // line: wait for the reboot command instead. The module stays silent so
  // that its prompt does not restart the scan in the middle of this walk.
  mModule.Script("R,1", "");
  const size_t commands = mModule.Commands().size();
  mModule.SendRaw("ERR\r\n");
  // The line is read on this thread: keep its loop turning while waiting.
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return mModule.Commands().size() > commands; }, kWaitMs));
  EXPECT_EQ("R,1", mModule.Commands().back().text);
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return Logged("End OnErrorReceived") == 1; }, kWaitMs));
  EXPECT_TRUE(HubAccess::ResetInProgress(mHub));
  EXPECT_TRUE(HubAccess::WaitCmdAfterReset(mHub));
  EXPECT_TRUE(TimerArmedFor(2000));
  HubAccess::EngineTimer(mHub)->Cancel();
  HubAccess::ResetInProgress(mHub) = false;

  // Scan results named like the module's answers stay scan results.
  HubAccess::WaitCmdAfterReset(mHub) = true;
  SendAndSettle(ScanLine("ERR") + "\r\n" + ScanLine("CMD") + "\r\n");
  ASSERT_EQ(1u, HubAccess::UnpairedTavrins(mHub).size());
  EXPECT_STREQ("05A1B2C3", HubAccess::UnpairedTavrins(mHub)[0]->mPsn.get());
  EXPECT_EQ(1u, Logged("Begin OnErrorReceived"));
  EXPECT_EQ(1u, Logged("Response is CMD"));
  HubAccess::WaitCmdAfterReset(mHub) = false;

  // The first paired device's result opens the 200 ms window; a result of a
  // device already collected is dropped.
  RefPtr<Tavrin> paired = new Tavrin();
  paired->mPsn.AssignLiteral("05A1B2C3");
  paired->mPairingState = Tavrin::PAIRING_PAIRED;
  HubAccess::Tavrins(mHub)[1] = paired;
  HubAccess::EngineTimer(mHub) = nullptr;
  SendAndSettle(ScanLine("frame-2") + "\r\n" + ScanLine("frame-2") + "\r\n");
  EXPECT_TRUE(TimerArmedFor(200));
  EXPECT_FALSE(HubAccess::WaitFirstScanResult(mHub));
  ASSERT_EQ(1u, HubAccess::ScanCandidates(mHub).size());
  EXPECT_EQ(20u, HubAccess::ScanCandidates(mHub)[0]->mLastAdvertiseTs.Length());  // ISO 8601, UTC
  // A device in pairing mode is chosen at once.
  paired->mPairingState = Tavrin::PAIRING_PAIRING;
  SendAndSettle(ScanLine("frame-2") + "\r\n");
  EXPECT_EQ(0u, Logged("Tavrin is in pairing mode : going straight to connection"));
  HubAccess::ScanCandidates(mHub).clear();
  SendAndSettle(ScanLine("frame-2") + "\r\n");
  EXPECT_EQ(1u, Logged("Tavrin is in pairing mode : going straight to connection"));
  // The advertised power is kept as the decimal form of its hexadecimal byte.
  EXPECT_EQ(1u, Logged("Found tavrin to connect (id: psn:05A1B2C3 rx:197) priority 18 nb tries 2"));
  expectRan({{ST_STOP_SCAN, ""}});

  // An EnOcean broadcast becomes an available device.
  SendAndSettle("E50012345678,0,C5,Brcst:0DFFDA03010000000A0B11223344\r\n");
  EXPECT_EQ(1u, HubAccess::AvailableSensors(mHub).size());

  // Data mode: the engine moves to the file transfer, and the parser leaves
  // the line alone from then on.
  HubAccess::SetRunningState(mHub, ST_CONNECTED);
  mModule.SendRaw("MLDP\r\n");
  expectRan({{ST_FILE_TRANSFER, ""}});
  EXPECT_TRUE(HubAccess::MldpMode(mHub));
  EXPECT_EQ(0, HubAccess::FirstInputKind(mHub));
}

TEST_F(OutputParserTest, AcknowledgementsByRunningState) {
  nsCOMPtr<nsITimer>& timer = HubAccess::EngineTimer(mHub);
  timer = do_CreateInstance(NS_TIMER_CONTRACTID);
  const struct {
    int32_t state;
    std::vector<RanAction> ran;  // what the engine runs next
    uint32_t timerMs;            // 0: left cancelled
  } cases[] = {
      {ST_START_SCAN, {}, 0},
      {ST_STOP_SCAN, {{ST_AUTHENTICATION, ""}}, 0},
      {ST_AUTHENTICATION, {{ST_CONNECT, ""}}, 0},
      {ST_CONNECT, {}, 5000},
      {ST_CONNECTED, {}, 0},
      {ST_GET_MONITOR, {}, 0},
      {ST_FILE_TRANSFER, {}, 0},
      {ST_HID_KEY_EVENT, {}, 0},
      {ST_RFID_EVENT, {}, 0},
      {ST_CONFIGURATION_EVENT, {}, 0},
      {ST_STOP_CONNECTING, {{ST_START_SCAN, ""}}, 0},
      {ST_DISCONNECT, {}, 2000},
      {kHubStateCount, {}, 0},
  };
  std::vector<RanAction> ran;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    HubAccess::SetRunningState(mHub, c.state);
    ASSERT_EQ(NS_OK, timer->InitWithCallback(mHub, 9999, nsITimer::TYPE_ONE_SHOT));
    EXPECT_EQ(NS_OK, Pass(Bytes("AOK\r\n")));
    ran.insert(ran.end(), c.ran.begin(), c.ran.end());
    EXPECT_TRUE(RanBecomes(ran));
    if (c.timerMs)
      EXPECT_TRUE(TimerArmedFor(c.timerMs));
    else
      EXPECT_FALSE(TimerArmedFor(9999));
  }
  // The scan's acknowledgement ends a reset; a hardware one is told too.
  mCapture->Clear();
  HubAccess::SetRunningState(mHub, ST_START_SCAN);
  for (uint32_t count : {2u, 0u}) {
    HubAccess::ResetInProgress(mHub) = true;
    HubAccess::ResetCount(mHub) = count;
    EXPECT_EQ(NS_OK, Pass(Bytes("AOK\r\n")));
    EXPECT_FALSE(HubAccess::ResetInProgress(mHub));
    EXPECT_EQ(0u, HubAccess::ResetCount(mHub));
  }
  EXPECT_EQ(2u, Logged("Received Acknowledge after a reboot"));
  EXPECT_EQ(1u, Logged("Received Acknowledge after a reboot HW"));
  // Elsewhere a reset stays under way.
  HubAccess::ResetInProgress(mHub) = true;
  HubAccess::SetRunningState(mHub, ST_CONNECTED);
  EXPECT_EQ(NS_OK, Pass(Bytes("AOK\r\n")));
  EXPECT_TRUE(HubAccess::ResetInProgress(mHub));
  HubAccess::ResetInProgress(mHub) = false;
}

TEST_F(OutputParserTest, ATransferNeverStallsTheMainThread) {
  ASSERT_EQ(NS_OK, mHub->InitAdapter(false, 0, 115200));
  constexpr int64_t kStart = 1'700'000'000'000'000;
  vemto::clock::UseVirtualTime(kStart);
  // The transfer holds both monitors while the line is in data mode, until
  // a page's timer on the main thread has fired (or a minute passed: the
  // main thread was stalled).
  HubAccess::MldpMode(mHub) = true;
  struct Fired {
    std::mutex lock;
    std::condition_variable changed;
    int64_t at = 0;
  } fired;
  auto firedAt = [&fired] {
    std::lock_guard<std::mutex> lock(fired.lock);
    return fired.at;
  };
  std::atomic<bool> held{false};
  std::atomic<bool> stalled{true};
  std::thread transfer([&] {
    mozilla::ReentrantMonitorAutoEnter files(HubAccess::FileTransferMonitor(mHub));
    mozilla::ReentrantMonitorAutoEnter hub(HubAccess::Monitor(mHub));
    held = true;
    std::unique_lock<std::mutex> lock(fired.lock);
    stalled = !fired.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                      [&fired] { return fired.at != 0; });
  });
  while (!held) std::this_thread::yield();

  nsCOMPtr<nsITimer> page = do_CreateInstance(NS_TIMER_CONTRACTID);
  ASSERT_EQ(NS_OK, page->InitWithFuncCallback(
                       [](nsITimer*, void* aFired) {
                         auto* fired = static_cast<Fired*>(aFired);
                         std::lock_guard<std::mutex> lock(fired->lock);
                         fired->at = vemto::clock::NowMicroseconds();
                         fired->changed.notify_all();
                       },
                       &fired, 100, nsITimer::TYPE_ONE_SHOT));
  mModule.SendRaw("AOK\r\n");
  EXPECT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return Logged("OnDataAvailable -> throwing input") > 0; }, kWaitMs));
  vemto::clock::Advance(100);
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return firedAt() != 0; }, kWaitMs));
  transfer.join();
  EXPECT_FALSE(stalled);
  EXPECT_EQ(kStart + 100000, firedAt());
  EXPECT_EQ(0u, Logged("Response is AOK"));
  vemto::clock::UseRealTime();
}

}  // namespace
}  // namespace vemto::radiohub::test

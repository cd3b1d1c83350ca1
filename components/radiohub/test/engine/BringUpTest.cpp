// The module's bring-up against the simulated module: the command order,
// the power and pad sequences between the commands with their pauses, in
// virtual time, the line's final settings, and the refusals.
#include <termios.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "ModuleSimulator.h"
#include "PowerSequences.h"
#include "engine/PlatformSleep.h"
#include "vemto/TestMainLoop.h"

namespace vemto::radiohub::test {
namespace {

constexpr uint32_t kWaitMs = 10000;
// A module prints its prompt this long after its power comes back.
constexpr int64_t kBootMs = 100;
constexpr char kOwnPsn[] = "03D03039";  // "00610-12345"

const std::vector<std::string> kCommands = {"SR,92100300",
                                            "R,1",
                                            "ST,0006,0000,0064",
                                            "SP,7",
                                            "SS,00000001",
                                            "PZ",
                                            "PS,03D03039000000000000000000564D54",
                                            "PC,00000000000000004000000000564D54,02,04",
                                            "PC,00000000000000004000000001564D54,02,04",
                                            "SB,5",
                                            "R,1"};

// Virtual time for a bring-up: it moves to the end of the hub's next pause
// only once the module has read every command written and its answer has
// reached the hub's side of the line; the module prints its prompt after
// each power-up. Every line write is kept.
class BringUpClock {
 public:
  explicit BringUpClock(ModuleSimulator& aModule) : mModule(aModule) {
    mThread = std::thread([this] { Run(); });
  }
  ~BringUpClock() {
    mStop = true;
    mThread.join();
  }
  std::vector<LineWrite> Writes() {
    std::lock_guard<std::mutex> hold(mLock);
    return mWrites;
  }

 private:
  void Run() {
    while (!mStop) {
      for (LineWrite& write : testing::TakeLineWrites()) {
        if (write.target == "0x020E02B0" && write.value == 1)
          mPromptAt = write.atMicroseconds / 1000 + kBootMs;
        std::lock_guard<std::mutex> hold(mLock);
        mWrites.push_back(std::move(write));
      }
      // A pause of the hub's comes after its command's write, which the
      // module's side of the line then sees.
      int64_t end = 0;
      if (!testing::EarliestSleepEnd(&end) || !mModule.Idle()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      const int64_t now = vemto::clock::MonotonicMilliseconds();
      if (mPromptAt && mPromptAt <= now) {
        mPromptAt = 0;
        mModule.Send("CMD");
        mModule.AwaitDelivery();
        continue;
      }
      if (mPromptAt && mPromptAt < end) end = mPromptAt;
      if (end > now) vemto::clock::Advance(end - now);
    }
  }

  ModuleSimulator& mModule;
  int64_t mPromptAt = 0;
  std::mutex mLock;
  std::vector<LineWrite> mWrites;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

class BringUpTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    mModule.AttachAsSerialAdapter();
    SetSerialNumber("00610-12345");
    MakeHub(2);
    HubAccess::OwnPsn(mHub) = kOwnPsn;
    MakeGpioValueFiles(DeviceRoot());
    testing::StartLineRecording();
  }
  void TearDown() override {
    testing::StopLineRecording();
    if (mHub) HubAccess::SerialAdapter(mHub)->Close();
    vemto::clock::UseRealTime();
    EngineFixture::TearDown();
  }
  void SetSerialNumber(const std::string& aSerial) {
    std::ofstream(GetHostEnvironment().profileDir + "/device-serial") << aSerial;
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const auto& command : mModule.Commands()) texts.push_back(command.text);
    return texts;
  }
  int64_t CommandAtMs(size_t aIndex) {
    return (mModule.Commands().at(aIndex).atMicroseconds - kStart) / 1000;
  }
  // A step of the bring-up in virtual time, on the main thread as at
  // start-up.
  nsresult Timed(nsresult (nsRadioHub::*aStep)(), std::vector<LineWrite>* aWrites) {
    vemto::clock::UseVirtualTime(kStart);
    BringUpClock clock(mModule);
    const nsresult rv = (mHub->*aStep)();
    *aWrites = clock.Writes();
    return rv;
  }
  nsresult TimedInitBLE(std::vector<LineWrite>* aWrites) {
    return Timed(&nsRadioHub::InitBLE, aWrites);
  }

  ModuleSimulator mModule;
  int64_t mPauseEnd = 0;
};

// The writes of `aWrites` from `aFirst` on, timed from the first of them.
std::vector<Write> Block(const std::vector<LineWrite>& aWrites, size_t aFirst, size_t aCount) {
  if (aFirst + aCount > aWrites.size()) return {};
  return Relative({aWrites.begin() + aFirst, aWrites.begin() + aFirst + aCount});
}

int64_t AtMs(const LineWrite& aWrite) { return (aWrite.atMicroseconds - kStart) / 1000; }

TEST_F(BringUpTest, InitBLEBringsTheModuleUp) {
  std::vector<LineWrite> writes;
  ASSERT_EQ(NS_OK, TimedInitBLE(&writes));
  EXPECT_EQ(kCommands, Commands());

  // Factory reset, power cycle, the flow-control pad, power cycle.
  const std::vector<Write> factory = FactoryReset();
  const std::vector<Write> cycle = Joined({kPowerOff, Shifted(kPowerOn, kPowerOffMs)});
  const size_t f = 0, c1 = factory.size(), sr = c1 + cycle.size(), back = sr + 2, c2 = back + 1;
  ASSERT_EQ(c2 + cycle.size(), writes.size());
  EXPECT_EQ(factory, Block(writes, f, factory.size()));
  EXPECT_EQ(cycle, Block(writes, c1, cycle.size()));
  EXPECT_EQ((std::vector<Write>{{"gpio194", 0, 0}, {"0x020E02B8", 5, 1}}), Block(writes, sr, 2));
  EXPECT_EQ((std::vector<Write>{{"0x020E02B8", 1, 0}}), Block(writes, back, 1));
  EXPECT_EQ(cycle, Block(writes, c2, cycle.size()));
  EXPECT_EQ(3u, Logged("Reset Flip Cycle"));
  // The factory reset's last pause before the first power cycle.
  EXPECT_EQ(1 + 5350, AtMs(writes[c1]) - AtMs(writes[c1 - 1]));
  // Features set and the module rebooted while its pad is a GPIO; the
  // settings only after the second power cycle's prompt.
  EXPECT_LE(AtMs(writes[sr + 1]) + 1, CommandAtMs(0));
  EXPECT_LE(CommandAtMs(1), AtMs(writes[back]));
  EXPECT_LE(AtMs(writes.back()) + kBootMs, CommandAtMs(2));
  EXPECT_EQ(2u, Logged("Found CMD on serial port after HW reboot"));
  EXPECT_EQ(1u, Logged("Reboot Success"));
  // The reboot into the new settings is given two seconds once answered.
  const int64_t endMs = (vemto::clock::NowMicroseconds() - kStart) / 1000;
  EXPECT_LE(CommandAtMs(10) + 2000, endMs);
  EXPECT_GE(CommandAtMs(10) + 2005, endMs);
  EXPECT_TRUE(HubAccess::ResetInProgress(mHub));
  EXPECT_EQ(1u, Logged("End InitBLE"));

  // The line now runs at 230400 baud with flow control, and the hub listens.
  struct termios line {};
  ASSERT_EQ(0, tcgetattr(HubAccess::SerialDescriptor(mHub), &line));
  EXPECT_EQ(speed_t(B230400), cfgetospeed(&line));
  EXPECT_TRUE(line.c_cflag & CRTSCTS);
  vemto::clock::UseRealTime();
  HubAccess::ResetInProgress(mHub) = false;
  mModule.Send("END");
  EXPECT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return Logged("Response is END") == 1; }, kWaitMs));
}

TEST_F(BringUpTest, SupportedFeaturesAndThePrompt) {
  ASSERT_EQ(NS_OK, mHub->InitAdapter(true, 0, 115200));
  std::vector<LineWrite> writes;
  // Refused features: no reboot, and the pad stays with its GPIO.
  mModule.Script("SR,92100300", "ERR\r\n");
  EXPECT_EQ(NS_ERROR_FAILURE, Timed(&nsRadioHub::SetSRFromFlowControlOff, &writes));
  EXPECT_EQ(std::vector<std::string>{"SR,92100300"}, Commands());
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Setting supported features fail"));
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ("0x020E02B8", writes[1].target);
  EXPECT_EQ(5u, writes[1].value);
  // A reboot without its prompt is no failure: a power cycle follows.
  mModule.Script("SR,92100300", "AOK\r\n");
  mModule.Script("R,1", "Reboot\r\n");
  EXPECT_EQ(NS_OK, Timed(&nsRadioHub::SetSRFromFlowControlOff, &writes));
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Reboot soft fail, will do hw reboot anyway"));
  ASSERT_EQ(3u, writes.size());
  EXPECT_EQ(1u, writes[2].value);

  // A silent module: the wait ends after its three seconds, without error.
  mCapture->Clear();
  EXPECT_EQ(NS_OK, Timed(&nsRadioHub::WaitCMD, &writes));
  EXPECT_EQ(3000, (vemto::clock::NowMicroseconds() - kStart) / 1000);
  EXPECT_EQ(1u, Logged("Response is "));
  // A prompt sent before the wait is flushed; one in two pieces is found.
  vemto::clock::UseRealTime();
  mModule.Send("CMD");
  mModule.AwaitDelivery();
  std::thread module([&] {
    while (!testing::EarliestSleepEnd(&mPauseEnd)) std::this_thread::yield();
    mModule.SendRaw("CM");
    mModule.AwaitDelivery();
    // The rest once the hub has looked at the line again: after the pause
    // under way now has ended, a later one begins.
    int64_t current = 0;
    while (!testing::EarliestSleepEnd(&current)) std::this_thread::yield();
    int64_t next = 0;
    while (!testing::EarliestSleepEnd(&next) || next <= current) std::this_thread::yield();
    mModule.SendRaw("D\r\n");
  });
  EXPECT_EQ(NS_OK, mHub->WaitCMD());
  module.join();
  EXPECT_EQ(1u, Logged("Found CMD on serial port after HW reboot"));
  EXPECT_EQ(1u, Logged("FlushInputStream -> flushed 5 bytes mBytesAvailable 0"));
}

TEST_F(BringUpTest, AnUnansweredSettingEndsTheBringUp) {
  mModule.Script("SP,7", "ERR\r\n");
  std::vector<LineWrite> writes;
  EXPECT_EQ(NS_ERROR_FAILURE, TimedInitBLE(&writes));
  const std::vector<std::string> sent(kCommands.begin(), kCommands.begin() + 4);
  EXPECT_EQ(sent, Commands());
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Error setting TX_POWER"));
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Error processing Init of RN4020"));
  EXPECT_EQ(0u, Logged("End InitBLE"));
}

TEST_F(BringUpTest, ThePrivateServiceCarriesAnEightDigitSerialNumber) {
  const struct {
    const char* serial;
    const char* ownPsn;
    const char* service;  // "": refused before any command
    bool migrated;
  } cases[] = {
      {"00610-12345", "03D03039", "03D03039", false},
      {"00630-00001", "03F00001", "03F00001", false},
      {"00620-12345", "03E03039", "03F03039", true},
      {"00620-99999", "03E1869F", "", true},  // no serial number of this form
      {"00610-12345", "", "", false},
      {"00610-12345", "3D03039", "", false},
      {"00610-12345", "03D030390", "", false},
      {"00610-12345", "03D0303G", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " / " + c.ownPsn);
    SetSerialNumber(c.serial);
    HubAccess::OwnPsn(mHub) = c.ownPsn;
    mCapture->Clear();
    const size_t before = mModule.Commands().size();
    if (!*c.service) {
      // Refused before the adapter, the lines or the module are touched.
      EXPECT_TRUE(NS_FAILED(mHub->InitBLE()));
      EXPECT_EQ(before, mModule.Commands().size());
      EXPECT_TRUE(testing::TakeLineWrites().empty());
      EXPECT_EQ(0u, Logged("Begin InitAdapter aIsSynchrone 1 aFlowControl 0 aBaudRate 115200"));
      continue;
    }
    ASSERT_EQ(NS_OK, mHub->InitAdapter(true, 0, 115200));
    // In virtual time: a command's wait for its answer then never ends
    // because the module's thread ran late on a loaded machine.
    std::vector<LineWrite> writes;
    EXPECT_EQ(NS_OK, Timed(&nsRadioHub::RegisterVemtoPrivateService, &writes));
    const std::vector<std::string> all = Commands();
    ASSERT_EQ(before + 3, all.size());
    EXPECT_EQ("PS," + std::string(c.service) + "000000000000000000564D54", all[before]);
    EXPECT_EQ(c.migrated ? 1u : 0u,
              mCapture->Count("radioHub", std::string("Product type with new PSN ") + c.ownPsn +
                                              " faked to 00630" + std::string(c.serial).substr(5) +
                                              " for migration"));
    EXPECT_EQ(1u, Logged("END RegisterVemtoPrivateService"));
  }
}

}  // namespace
}  // namespace vemto::radiohub::test

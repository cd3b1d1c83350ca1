// The module's power lines on GPIO value files under the device root, and
// the pad registers through their one writer, in virtual time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "PowerSequences.h"
#include "VirtualClockDriver.h"
#include "engine/LineRecorder.h"
#include "engine/PadRegisters.h"

namespace vemto::radiohub::test {
namespace {

// Runs the hub's power sequences and pad register writes against plain files under a device root,
// then checks three things: what the files hold, which writes the line recorder saw, and when they
// came in virtual time. The fixture makes the GPIO value files and starts the recorder before each
// test. Taking the recorded writes also empties the recorder, so each check counts just what
// happened since the last take.
class ModulePowerTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    MakeHub(2);
    MakeGpioValueFiles(DeviceRoot());
    testing::StartLineRecording();
  }
  // The timed runs leave the clock virtual, so real time is restored here before the base fixture
  // takes the hub down.
  void TearDown() override {
    testing::StopLineRecording();
    vemto::clock::UseRealTime();
    EngineFixture::TearDown();
  }
  // Tests hand WriteGpio the device path without the root; this is where that file really lies on
  // the host.
  std::string ValuePath(int aLine) const {
    return DeviceRoot() + "/sys/class/gpio/gpio" + std::to_string(aLine) + "/value";
  }
  // Reads the bytes as they are, including a NUL, which the GPIO checks depend on.
  std::string Content(const std::string& aPath) const {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A value file that refuses every write.
  void Refusing(int aLine) {
    // The link cannot be created over an existing file, so that goes first. /dev/full opens
    // normally and fails each write with "no space left".
    std::filesystem::remove(ValuePath(aLine));
    std::filesystem::create_symlink("/dev/full", ValuePath(aLine));
  }
  // Runs a sequence with virtual time moved on under it; its writes, timed
  // from the first.
  nsresult RunTimed(nsresult (nsRadioHub::*aSequence)(), std::vector<Write>* aWrites,
                    int64_t* aTookMs = nullptr) {
    // Each run starts again at kStart, so times from one sequence never carry into the next.
    vemto::clock::UseVirtualTime(kStart);
    nsresult rv;
    {
      // The driver lives only for the call; it is gone before the writes and the clock are read
      // below.
      VirtualClockDriver driver;
      rv = (mHub->*aSequence)();
    }
    const std::vector<LineWrite> writes = testing::TakeLineWrites();
    *aWrites = writes.empty() ? std::vector<Write>() : Relative(writes);
    if (aTookMs) *aTookMs = (vemto::clock::NowMicroseconds() - kStart) / 1000;
    return rv;
  }
};

TEST_F(ModulePowerTest, GpioValueFiles) {
  EXPECT_EQ(NS_OK, mHub->WriteGpio("/sys/class/gpio/gpio33/value", 1));
  // The value is written with its terminating NUL. The explicit length 2 keeps that byte in the
  // expected string.
  EXPECT_EQ(std::string("1\0", 2), Content(ValuePath(33)));
  EXPECT_EQ(NS_OK, mHub->WriteGpio("/sys/class/gpio/gpio33/value", 0));
  EXPECT_EQ(std::string("0\0", 2), Content(ValuePath(33)));
  // A line the board did not export is skipped without a word.
  mCapture->Clear();
  EXPECT_EQ(NS_OK, mHub->WriteGpio("/sys/class/gpio/gpio99/value", 1));
  EXPECT_FALSE(std::filesystem::exists(DeviceRoot() + "/sys/class/gpio/gpio99/value"));
  EXPECT_TRUE(mCapture->Messages().empty());
  Refusing(34);
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->WriteGpio("/sys/class/gpio/gpio34/value", 1));
  EXPECT_EQ(1u, Logged("Error writing in gpio"));
  const std::vector<LineWrite> writes = testing::TakeLineWrites();
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ("gpio33", writes[1].target);
}

TEST_F(ModulePowerTest, OnlyTheModulesPadSettingsAreWritten) {
  const struct {
    const char* address;
    const char* value;
    nsresult result;
  } cases[] = {
      {"0x20E02B0", "1", NS_OK},
      {"0x20E02B4", "5", NS_OK},
      {"0x020E02B8", "0x5", NS_OK},
      {"34472632", "1", NS_OK},  // 0x20E02B8 in decimal
      {"0x20E02BC", "1", NS_ERROR_FAILURE},
      {"0x20E02B0", "0", NS_ERROR_FAILURE},
      {"0x20E02B0", "7", NS_ERROR_FAILURE},
      {"0x0", "1", NS_ERROR_FAILURE},
      {"0x120E02B0", "1", NS_ERROR_FAILURE},
      {"0x20E02B0x", "1", NS_ERROR_FAILURE},
      {"", "1", NS_ERROR_FAILURE},
      {"0x20E02B0", "", NS_ERROR_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " <- " + c.value);
    EXPECT_EQ(c.result, mHub->devmem(c.address, c.value));
    // A refused address or value must leave no record, not just return an error.
    EXPECT_EQ(c.result == NS_OK ? 1u : 0u, testing::TakeLineWrites().size());
  }
}

TEST_F(ModulePowerTest, PadsAreStoredThroughOneMappedPage) {
  // A memory image where the device's memory device would be.
  const std::string image = DeviceRoot() + "/dev/mem";
  std::filesystem::create_directories(DeviceRoot() + "/dev");
  {
    const int fd = open(image.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The extended file reads as zeros and ends at 0x020E2000, past the 4 KiB page at 0x020E0000
    // that holds the three registers.
    ASSERT_EQ(0, ftruncate(fd, 0x020E2000));
    close(fd);
  }
  ASSERT_EQ(NS_OK, mHub->devmem("0x20E02B8", "5"));
  ASSERT_EQ(NS_OK, mHub->devmem("0x20E02B4", "1"));
  // The file offset equals the register address, so a store shows up here only if it reached the
  // image itself.
  auto word = [&](uint32_t aAddress) {
    uint32_t value = 0;
    const int fd = open(image.c_str(), O_RDONLY);
    EXPECT_EQ(ssize_t(sizeof value), pread(fd, &value, sizeof value, aAddress));
    close(fd);
    return value;
  };
  EXPECT_EQ(5u, word(0x020E02B8));
  EXPECT_EQ(1u, word(0x020E02B4));
  // The word just below 0x020E02B4 stays zero: a store touches its own register and no neighbour.
  EXPECT_EQ(0u, word(0x020E02B0));
  EXPECT_EQ(2u, testing::TakeLineWrites().size());
  // An image that ends before the register's page is never mapped.
  ASSERT_EQ(0, truncate(image.c_str(), 0x020E0000));
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->devmem("0x20E02B0", "1"));
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Devmem error memory mapping errno Invalid argument"));
  EXPECT_TRUE(testing::TakeLineWrites().empty());
}

TEST_F(ModulePowerTest, SequencesDriveEveryLineInOrderAndTime) {
  std::vector<Write> writes;
  int64_t took = 0;
  EXPECT_EQ(NS_OK, RunTimed(&nsRadioHub::Rn4020HwOff, &writes, &took));
  EXPECT_EQ(kPowerOff, writes);
  EXPECT_EQ(kPowerOffMs, took);
  EXPECT_EQ(NS_OK, RunTimed(&nsRadioHub::Rn4020HwOn, &writes, &took));
  EXPECT_EQ(kPowerOn, writes);
  EXPECT_EQ(kPowerOnMs, took);
  EXPECT_EQ(NS_OK, RunTimed(&nsRadioHub::Rn4020HwExitFromDormantAndSleep, &writes, &took));
  // Each entry is line, level and milliseconds since the first write: GPIO 34 is high from 1 ms to
  // 2 ms.
  EXPECT_EQ((std::vector<Write>{{"gpio33", 1, 0}, {"gpio34", 1, 1}, {"gpio34", 0, 2}}), writes);
  EXPECT_EQ(2, took);

  mCapture->Clear();
  EXPECT_EQ(NS_OK, RunTimed(&nsRadioHub::Rn4020HwFactoryReset, &writes, &took));
  EXPECT_EQ(FactoryReset(), writes);
  EXPECT_EQ(8704, took);
  EXPECT_EQ(3u, Logged("Reset Flip Cycle"));
  EXPECT_EQ(1u, Logged("End Rn4020HwFactoryReset"));
}

TEST_F(ModulePowerTest, AFailedStepEndsTheSequence) {
  // The wake step's first write fails: the power-off wrote GPIO 7 only.
  Refusing(33);
  std::vector<Write> writes;
  mCapture->Clear();
  EXPECT_EQ(NS_ERROR_FAILURE, RunTimed(&nsRadioHub::Rn4020HwOff, &writes));
  EXPECT_EQ((std::vector<Write>{{"gpio7", 0, 0}}), writes);
  EXPECT_EQ(0u, Logged("End Rn4020HwOff"));
  // At least one, since each caller that passes the failure on may log the warning again.
  EXPECT_LE(1u, mCapture->Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
  // A refused wake line ends the factory reset before its flips.
  std::filesystem::remove(ValuePath(33));
  // GPIO 33 needs a regular file again: with none there its write would be skipped, and with the
  // link still in place it would fail before GPIO 34 is tried.
  std::ofstream(ValuePath(33));
  mCapture->Clear();
  Refusing(34);
  EXPECT_EQ(NS_ERROR_FAILURE, RunTimed(&nsRadioHub::Rn4020HwFactoryReset, &writes));
  EXPECT_EQ(0u, Logged("Reset Flip Cycle"));
  EXPECT_EQ(0u, Logged("End Rn4020HwFactoryReset"));
}

}  // namespace
}  // namespace vemto::radiohub::test

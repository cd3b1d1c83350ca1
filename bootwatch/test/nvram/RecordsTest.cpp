/*
 * Checks the NVRAM record functions against a temporary device file whose raw bytes can be
 * inspected. Tests write through the library and read the file through DeviceRoot, or plant bytes
 * with SetNvram and read through the library, so a mistake made alike by a writer and its reader
 * still shows. The record tests rely on one layout: the stamp in bytes 0 to 3 with its CRC in 4,
 * nibble records in 5 and 8, delta_m and its complement in 6 and 7, the GPIO state in 9. The last
 * tests resize or remove the device and capture what the dump and fill print.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BootwatchTesting.h"
#include "bootwatch.h"

namespace {

using bootwatch_testing::DeviceRoot;
using Bytes = std::vector<uint8_t>;

// The range must lie inside the vector: offset + count is not checked against its size.
Bytes Slice(const Bytes& all, size_t offset, size_t count) {
  return Bytes(all.begin() + long(offset), all.begin() + long(offset + count));
}

// Google Test builds a new fixture for each TEST_F, so each test starts with its own folder and
// 256 zero bytes.
class NvramTest : public ::testing::Test {
 protected:
  DeviceRoot root_;
};

struct NibbleRecord {
  const char* name;
  int (*write)(int);
  int (*read)(int*);
  size_t offset;
};

const NibbleRecord kNibbleRecords[] = {
    {"nb_reboots", write_nb_reboots, read_nb_reboots, 5},
    {"step_firmware", write_step_firmware, read_step_firmware, 8},
};

TEST_F(NvramTest, NibbleRecordsStoreValueAndComplementAndRepairDamage) {
  for (const auto& record : kNibbleRecords) {
    SCOPED_TRACE(record.name);
    // The low nibble holds the value and the high nibble its complement: for 3 that is 0xC, giving
    // 0xC3. The 15 comes last because the range check below expects its 0x0F to be still there.
    const struct {
      int value;
      uint8_t byte;
    } stored[] = {{3, 0xC3}, {0, 0xF0}, {15, 0x0F}};
    for (const auto& c : stored) {
      ASSERT_EQ(record.write(c.value), 0);
      EXPECT_EQ(root_.Nvram()[record.offset], c.byte) << c.value;
      int value = -1;
      ASSERT_EQ(record.read(&value), 0);
      EXPECT_EQ(value, c.value);
    }
    for (int outOfRange : {16, -1}) {
      EXPECT_EQ(record.write(outOfRange), 4) << outOfRange;
      EXPECT_EQ(root_.Nvram()[record.offset], 0x0F) << "unchanged";
    }

    // Low nibble 4 needs high nibble 0xB, so 0xC4 is a broken pair. The read still succeeds: it
    // answers 0 and rewrites the byte as a valid zero, 0xF0.
    root_.SetNvram(record.offset, {0xC4});
    int value = -1;
    ASSERT_EQ(record.read(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(root_.Nvram()[record.offset], 0xF0);
  }
  // Each record kept to its own byte.
  Bytes all = root_.Nvram();
  EXPECT_EQ(Slice(all, 0, 5), Bytes(5, 0));
  EXPECT_EQ(Slice(all, 6, 2), Bytes(2, 0));
}

TEST_F(NvramTest, DeltaMKeepsItsComplementAndRepairsABrokenPair) {
  ASSERT_EQ(write_delta_m(200), 0);
  // 200 is 0xC8 and its complement 0x37; a valid pair adds up to 255.
  EXPECT_EQ(Slice(root_.Nvram(), 6, 2), (Bytes{0xC8, 0x37}));
  int value = -1;
  ASSERT_EQ(read_delta_m(&value), 0);
  EXPECT_EQ(value, 200);
  EXPECT_EQ(write_delta_m(256), 4);
  EXPECT_EQ(write_delta_m(-1), 4);
  EXPECT_EQ(Slice(root_.Nvram(), 6, 2), (Bytes{0xC8, 0x37}));

  // 200 + 56 is 256, the pair a two's complement would give. It must count as damage, which a
  // check for a byte sum of zero would miss.
  root_.SetNvram(6, {200, 56});
  ASSERT_EQ(read_delta_m(&value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Slice(root_.Nvram(), 6, 2), (Bytes{0, 255}));
}

TEST_F(NvramTest, StateGpioIsARawByte) {
  // Unlike the counters, this record refuses no large value: 0x1A5 loses the bits above the low
  // eight and is stored without a complement.
  ASSERT_EQ(write_state_gpio(0x1A5), 0);
  EXPECT_EQ(root_.Nvram()[9], 0xA5);
  int value = -1;
  ASSERT_EQ(read_state_gpio(&value), 0);
  EXPECT_EQ(value, 0xA5);
}

TEST_F(NvramTest, KeepaliveStampWithItsCrcAndEveryFlippedBitRefused) {
  ASSERT_EQ(set_keepalive(), 0);
  Bytes stamp = Slice(root_.Nvram(), 0, 5);
  ASSERT_EQ(Slice(stamp, 0, 4), (Bytes{0x4B, 0x47, 0x0F, 0x3A}));
  EXPECT_EQ(stamp[4], crc7(0, stamp.data(), 4));
  // The CRC has seven bits, so the top bit of its byte stays clear.
  EXPECT_LT(stamp[4], 0x80);

  tm read{};
  // A marker outside the record, to show that the read fills in its own fields and does not clear
  // the whole struct.
  read.tm_wday = 6;
  ASSERT_EQ(read_keepalive(&read), 0);
  // Months run from 1 to 12 here, not from 0 as in the C library's tm, so 11 is November.
  EXPECT_EQ(read.tm_mon, 11);
  EXPECT_EQ(read.tm_mday, 28);
  EXPECT_EQ(read.tm_hour, 17);
  EXPECT_EQ(read.tm_min, 15);
  EXPECT_EQ(read.tm_sec, 58);
  EXPECT_EQ(read.tm_year, 0);
  EXPECT_EQ(read.tm_wday, 6) << "fields outside the record are left alone";

  // Flips each bit of the four data bytes in turn, from a fresh copy each time; bit 10, for
  // example, is mask 0x04 in byte 1. The stored CRC stays as it was and must no longer match.
  for (int bit = 0; bit < 32; bit++) {
    Bytes flipped = stamp;
    flipped[size_t(bit / 8)] ^= uint8_t(1 << (bit % 8));
    root_.SetNvram(0, flipped);
    EXPECT_EQ(read_keepalive(&read), 1) << "bit " << bit;
  }

  // Erased NVRAM: five zero bytes pass the CRC but were never a stamp.
  root_.SetNvram(0, Bytes(5, 0));
  // No stamp can hold month 77, so finding it afterwards shows that a refused read leaves the
  // caller's struct alone.
  read.tm_mon = 77;
  EXPECT_EQ(read_keepalive(&read), 1);
  EXPECT_EQ(read.tm_mon, 77);
}

TEST_F(NvramTest, KeepaliveRoundTripsEveryFieldAtItsLimits) {
  // The lowest and highest value of each field, then 29 February, which must be accepted because
  // the stamp has no year to tell a leap year by.
  const tm stamps[] = {
      bootwatch_testing::Time(0, 1, 1, 0, 0, 0),
      bootwatch_testing::Time(0, 12, 31, 23, 59, 59),
      bootwatch_testing::Time(0, 2, 29, 12, 30, 7),
  };
  for (const tm& stamp : stamps) {
    ASSERT_EQ(write_keepalive(&stamp), 0);
    tm read{};
    ASSERT_EQ(read_keepalive(&read), 0);
    EXPECT_EQ(
        std::vector<int>({read.tm_mon, read.tm_mday, read.tm_hour, read.tm_min, read.tm_sec}),
        std::vector<int>({stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec}));
  }
}

TEST_F(NvramTest, MovedMappingMovesTheRecords) {
  int saved[10];
  std::copy(std::begin(nvram_mapping), std::end(nvram_mapping), saved);
  // The mapping is a global array indexed by record byte. It is put back before the first ASSERT,
  // which returns from the test on failure and would leave later tests with the moved entry.
  nvram_mapping[5] = 100;
  int code = write_nb_reboots(3);
  std::copy(std::begin(saved), std::end(saved), nvram_mapping);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(root_.Nvram()[100], 0xC3);
  EXPECT_EQ(root_.Nvram()[5], 0);
}

TEST_F(NvramTest, ByteAccessStaysInsideTheDevice) {
  uint8_t buf[4] = {1, 2, 3, 4};
  // A transfer is all or nothing: 254 + 4 passes the end at 256, so the result is 0 rather than
  // the two bytes available, while 252 + 4 just fits.
  EXPECT_EQ(read_nvram(254, 4, buf), 0);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4})) << "buffer untouched";
  EXPECT_EQ(read_nvram(252, 4, buf), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
  EXPECT_EQ(read_nvram(0, 0, buf), 0);
  EXPECT_EQ(read_nvram(0, 4, nullptr), 0);
  EXPECT_EQ(read_nvram(-1, 4, buf), 0);

  EXPECT_EQ(write_nvram(254, 4, buf), 0);
  EXPECT_EQ(write_nvram(0, 0, buf), 0);
  EXPECT_EQ(write_nvram(0, 4, nullptr), 0);
  EXPECT_EQ(root_.Nvram().size(), 256u) << "the file never grows";
  const uint8_t last[2] = {0xAB, 0xCD};
  EXPECT_EQ(write_nvram(254, 2, last), 2);
  EXPECT_EQ(Slice(root_.Nvram(), 254, 2), (Bytes{0xAB, 0xCD}));
}

TEST(NvramWithoutDevice, EveryRecordReportsTheDeviceFailure) {
  DeviceRoot root;
  // Only the file goes; the device root stays set, so the library looks in the right folder and
  // fails to open the device.
  std::remove(root.Path("dev/nvram").c_str());
  int value;
  tm stamp{};
  EXPECT_EQ(read_nb_reboots(&value), 1);
  EXPECT_EQ(write_nb_reboots(1), 1);
  EXPECT_EQ(read_delta_m(&value), 1);
  EXPECT_EQ(write_delta_m(1), 1);
  EXPECT_EQ(read_state_gpio(&value), 1);
  EXPECT_EQ(write_state_gpio(1), 1);
  EXPECT_EQ(read_keepalive(&stamp), 1);
  EXPECT_EQ(write_keepalive(&stamp), 1);
}

TEST(Crc7, TableIsTheRemainderOfEachIndexTimesX7) {
  for (int i = 0; i < 256; i++) {
    // Long division by 0x89: the index sits in bits 7 to 14, which are cleared from the top down,
    // leaving a remainder below 0x80. For index 1, 0x80 ^ 0x89 gives 0x09.
    unsigned remainder = unsigned(i) << 7;
    for (int bit = 14; bit >= 7; bit--)
      if (remainder & (1u << bit)) remainder ^= 0x89u << (bit - 7);
    ASSERT_EQ(crc7_syndrome_table[i], remainder) << i;
  }
  const uint8_t data[4] = {0x4B, 0x47, 0x0F, 0x3A};
  // With a length of zero or less the starting value comes back unchanged.
  EXPECT_EQ(crc7(0x5A, data, 0), 0x5A);
  EXPECT_EQ(crc7(0x5A, data, -1), 0x5A);
  EXPECT_EQ(crc7(crc7(0, data, 2), data + 2, 2), crc7(0, data, 4)) << "continues";
}

// dump_nvram prints on standard output: capture it through a pipe-free file.
template <typename Print>
std::string CaptureStdout(Print print) {
  // Text still buffered from before would otherwise end up in the capture. Captures cannot be
  // nested, as Google Test allows one at a time.
  fflush(stdout);
  testing::internal::CaptureStdout();
  print();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(NvramMaintenance, DumpAndFillStopAtTheDevicesEnd) {
  DeviceRoot root(20);
  root.SetNvram(0, {0x00, 0x0F, 0xA5});
  // Starts at a value that neither success nor failure gives, so a call that never ran would show.
  int result = -2;
  std::string dump = CaptureStdout([&] { result = dump_nvram(); });
  // Rows hold 16 bytes. A full row ends without a space, while the short row of 4 keeps the space
  // after its last byte.
  EXPECT_EQ(dump,
            "dump nvram(20 bytes read):\n"
            "00 0F A5 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
            "00 00 00 00 \n");
  EXPECT_EQ(result, 0);

  std::string filled = CaptureStdout([&] { result = fill_nvram(); });
  EXPECT_EQ(filled, "init nvram(20 bytes written) at 0x55:\n");
  EXPECT_EQ(result, int(filled.size())) << "what printf returned";
  EXPECT_EQ(root.Nvram(), Bytes(20, 0x55));
}

TEST(NvramMaintenance, DumpAndFillWithoutADeviceSayTheyDidNothingAndFail) {
  DeviceRoot root;
  std::remove(root.Path("dev/nvram").c_str());
  int result = 0;
  // The header line is printed even when nothing was read, followed by the closing newline; the
  // return value alone marks the failure.
  EXPECT_EQ(CaptureStdout([&] { result = dump_nvram(); }), "dump nvram(0 bytes read):\n\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(CaptureStdout([&] { result = fill_nvram(); }),
            "init nvram(0 bytes written) at 0x55:\n");
  EXPECT_EQ(result, -1);
}

TEST(NvramMaintenance, DumpKeepsAtMost256Bytes) {
  DeviceRoot root(300);
  std::string dump = CaptureStdout(dump_nvram);
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "dump nvram(256 bytes read):");
  // Each byte takes three characters, two digits and a space or newline, and one closing newline
  // follows: 28 + 768 + 1 = 797.
  EXPECT_EQ(dump.size(), std::string("dump nvram(256 bytes read):\n").size() + 256 * 3 + 1);
}

}  // namespace

// The module's power sequences as the board sees them: each line or pad
// register written, with its value and its time from the sequence's start.
#ifndef RADIOHUB_TEST_ENGINE_POWERSEQUENCES_H
#define RADIOHUB_TEST_ENGINE_POWERSEQUENCES_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "engine/LineRecorder.h"

namespace vemto::radiohub::test {

inline constexpr int64_t kStart = 1'700'000'000'000'000;

struct Write {
  std::string target;
  uint32_t value;
  int64_t atMs;  // from the sequence's first write
  bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& aOut, const Write& aWrite) {
  return aOut << aWrite.target << "<-" << aWrite.value << "@" << aWrite.atMs;
}

// The sequences as the board sees them, each write at its time.
inline const std::vector<Write> kPowerOff = {
    {"gpio7", 0, 0},   {"gpio33", 1, 1},     {"gpio34", 1, 2},  {"gpio34", 0, 3},
    {"gpio192", 0, 3}, {"0x020E02B0", 5, 4}, {"gpio193", 0, 5}, {"0x020E02B4", 5, 6},
    {"gpio194", 0, 7}, {"0x020E02B8", 5, 8}, {"gpio35", 1, 8},  {"gpio34", 0, 38},
    {"gpio33", 0, 39}};
inline constexpr int64_t kPowerOffMs = 139;
inline const std::vector<Write> kPowerOn = {
    {"gpio33", 1, 0},     {"gpio34", 0, 1},     {"gpio7", 0, 2},     {"gpio35", 0, 3},
    {"0x020E02B8", 1, 4}, {"0x020E02B4", 1, 5}, {"0x020E02B0", 1, 6}};
inline constexpr int64_t kPowerOnMs = 7;

inline std::vector<Write> Shifted(const std::vector<Write>& aWrites, int64_t aByMs) {
  std::vector<Write> shifted = aWrites;
  for (Write& write : shifted) write.atMs += aByMs;
  return shifted;
}

inline std::vector<Write> Joined(std::initializer_list<std::vector<Write>> aParts) {
  std::vector<Write> joined;
  for (const auto& part : aParts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Off, on, wake, the three flips, each after the pauses between them.
inline std::vector<Write> FactoryReset() {
  std::vector<Write> writes = Joined({kPowerOff, Shifted(kPowerOn, kPowerOffMs)});
  int64_t at = kPowerOffMs + kPowerOnMs + 1600;
  writes.insert(writes.end(), {{"gpio33", 1, at}, {"gpio34", 1, at + 1}, {"gpio34", 0, at + 2}});
  at += 2 + 1600;
  for (int cycle = 0; cycle < 3; ++cycle, at += 2)
    writes.insert(writes.end(), {{"gpio34", 1, at}, {"gpio34", 0, at + 1}});
  return writes;
}

inline std::vector<Write> Relative(const std::vector<LineWrite>& aWrites) {
  std::vector<Write> relative;
  for (const LineWrite& write : aWrites)
    relative.push_back({write.target, write.value,
                        (write.atMicroseconds - aWrites.front().atMicroseconds) / 1000});
  return relative;
}

// The value files of the module's GPIO lines under a device root, as the
// board exports them.
inline void MakeGpioValueFiles(const std::string& aDeviceRoot) {
  for (int line : {7, 33, 34, 35, 192, 193, 194}) {
    const std::string dir = aDeviceRoot + "/sys/class/gpio/gpio" + std::to_string(line);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/value");
  }
}

}  // namespace vemto::radiohub::test

#endif

// For tests: zip archives made at test time with libzip, the hostile
// header fields some tests need, and the reader's count of parses.
#ifndef VEMTO_ZIPTESTING_H
#define VEMTO_ZIPTESTING_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemto::test {

constexpr time_t kZipModified = 1600000000;  // even: zip times have 2-second steps

struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = false;
  bool directory = false;
  bool symlink = false;  // a Unix link whose target is `data`
};

// Writes the archive at `path` (replacing a file there); a failure fails
// the running test.
void MakeZip(const std::string& path, const std::vector<ZipMember>& members);

// Rewrites a 32-bit field of the member's local and central headers, as a
// hostile archive would carry it.
enum class Field { Crc, UncompressedSize };
void PatchMember(const std::string& path, const std::string& name, Field field, uint32_t value);

// What a zip64 archive's end records declare about its central directory,
// each field replaceable with a hostile value (unset: the true one).
struct DeclaredDirectory {
  std::optional<uint64_t> members;
  std::optional<uint64_t> size;
  std::optional<uint64_t> offset;
};

// Writes `count` empty stored members named by their decimal index, with
// zip64 end records, straight to the file: a million members take some
// 90 MB of disk and little memory. A failure fails the running test.
void MakeEmptyMembersZip(const std::string& path, uint64_t count,
                         const DeclaredDirectory& declared = {});

// What running `work` took: wall time, and how far the process's peak
// resident memory rose above what it held before. For the test's output
// only (a loaded machine makes both vary), never for a verdict.
struct Cost {
  double seconds = 0;
  uint64_t peakGrowthKiB = 0;
};
Cost MeasureCost(const std::function<void()>& work);

// How many archive directories the zip reader has parsed in this process:
// readers of one unchanged file share one parse.
uint64_t ParsedZipArchives();

}  // namespace vemto::test

#endif

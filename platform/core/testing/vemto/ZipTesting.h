// For tests: zip archives made at test time with libzip, and the hostile
// header fields some tests need.
#ifndef VEMTO_ZIPTESTING_H
#define VEMTO_ZIPTESTING_H

#include <cstdint>
#include <ctime>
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

}  // namespace vemto::test

#endif

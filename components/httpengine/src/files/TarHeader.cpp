#include "files/TarHeader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vemto::httpengine {

namespace {

using Block = std::array<char, kTarBlockSize>;

constexpr size_t kNameOffset = 0, kNameWidth = 100;
constexpr size_t kModeOffset = 100, kUidOffset = 108, kGidOffset = 116;
constexpr size_t kSizeOffset = 124, kMtimeOffset = 136, kNumberWidth = 12;
constexpr size_t kChksumOffset = 148, kChksumWidth = 8;
constexpr size_t kTypeOffset = 156, kMagicOffset = 257, kVersionOffset = 263;
constexpr size_t kPrefixOffset = 345, kPrefixWidth = 155;
// The name field keeps room for a NUL after a split name.
constexpr size_t kSplitNameMax = 98;

constexpr unsigned kDirectoryMode = 040777;
constexpr unsigned kFileMode = 0100777;

// `digits` octal digits, zero-filled, then a NUL; `value` must fit them.
void PutOctal(Block& block, size_t offset, size_t digits, uint64_t value) {
  char* field = block.data() + offset;
  for (size_t i = digits; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[digits] = '\0';
}

// Eleven octal digits hold values below 8^11 (8 GiB); larger ones take the
// GNU base-256 form: 0x80, then the value big-endian in the other 11 bytes,
// which GNU tar and python's tarfile read.
void PutNumber(Block& block, size_t offset, uint64_t value) {
  constexpr uint64_t kOctalLimit = uint64_t{1} << 33;
  char* field = block.data() + offset;
  if (value < kOctalLimit) {
    PutOctal(block, offset, kNumberWidth - 1, value);
    return;
  }
  field[0] = static_cast<char>(0x80);
  for (size_t i = kNumberWidth - 1; i >= 1; --i) {
    field[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

void PutText(Block& block, size_t offset, std::string_view text) {
  std::memcpy(block.data() + offset, text.data(), text.size());
}

// The fields every header of the entry shares: mode, ids, mtime, magic.
Block CommonHeader(const TarEntry& entry) {
  Block block{};
  PutOctal(block, kModeOffset, 7, entry.directory ? kDirectoryMode : kFileMode);
  PutOctal(block, kUidOffset, 7, 0);
  PutOctal(block, kGidOffset, 7, 0);
  PutNumber(block, kMtimeOffset, entry.mtimeSeconds < 0 ? 0 : uint64_t(entry.mtimeSeconds));
  PutText(block, kMagicOffset, std::string_view("ustar", 6));
  PutText(block, kVersionOffset, "  ");
  return block;
}

// Six octal digits and two NULs, over the block with the checksum counted
// as spaces.
void PutChecksum(Block& block) {
  std::memset(block.data() + kChksumOffset, ' ', kChksumWidth);
  unsigned sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  std::memset(block.data() + kChksumOffset, 0, kChksumWidth);
  PutOctal(block, kChksumOffset, 6, sum);
}

void Append(std::string& out, const Block& block) { out.append(block.data(), block.size()); }

// The position of the "/" that splits `path` into prefix and name, or 0.
size_t SplitPoint(std::string_view path) {
  if (path.size() < 3) return 0;
  for (size_t k = std::min(path.size() - 2, kPrefixWidth); k >= 1; --k) {
    if (path[k] != '/') continue;
    return path.size() - k - 1 <= kSplitNameMax ? k : 0;
  }
  return 0;
}

}  // namespace

void AppendTarHeader(const TarEntry& entry, std::string& out) {
  const std::string_view path = entry.relativePath;
  Block header = CommonHeader(entry);
  if (path.size() < kNameWidth) {
    PutText(header, kNameOffset, path);
  } else if (const size_t k = SplitPoint(path); k != 0) {
    PutText(header, kPrefixOffset, path.substr(0, k));
    PutText(header, kNameOffset, path.substr(k + 1));
  } else {
    Block record = CommonHeader(entry);
    PutText(record, kNameOffset, "././@LongLink");
    PutNumber(record, kSizeOffset, path.size());
    record[kTypeOffset] = 'L';
    PutChecksum(record);
    Append(out, record);
    out.append(path);
    out.append(TarPadding(path.size()), '\0');
    PutText(header, kNameOffset, path.substr(0, kNameWidth));
  }
  header[kTypeOffset] = entry.directory ? '5' : '0';
  PutNumber(header, kSizeOffset, entry.directory ? 0 : entry.size);
  PutChecksum(header);
  Append(out, header);
}

}  // namespace vemto::httpengine

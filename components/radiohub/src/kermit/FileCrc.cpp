// The etag of a file: a CRC-32 (polynomial 0x04C11DB7, initial value
// 0xFFFFFFFF, no reflection, no final inversion) over little-endian 32-bit
// words, as the devices compute it; a short last word is padded with ones.
#include <sys/stat.h>

#include <array>

#include "kermit/FileTransfer.h"

namespace vemto::radiohub {

namespace {

constexpr std::array<uint32_t, 16> kNibbleTable = [] {
  std::array<uint32_t, 16> table{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t crc = i << 28;
    for (int bit = 0; bit < 4; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}();

uint32_t AddWord(uint32_t aCrc, uint32_t aWord) {
  aCrc ^= aWord;
  for (int i = 0; i < 8; ++i) aCrc = kNibbleTable[aCrc >> 28] ^ (aCrc << 4);
  return aCrc;
}

uint32_t LittleEndian(const unsigned char* aBytes, int aCount) {
  uint32_t word = 0;
  for (int i = aCount - 1; i >= 0; --i) word = (word << 8) | aBytes[i];
  return word;
}

}  // namespace

int FT_getFileCrc(FILE* aFile, uint32_t aOffset, uint32_t aLength, uint32_t* aCrc) {
  struct stat st;
  if (!aFile || fstat(fileno(aFile), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return 2;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (aLength > size || aOffset >= size || aOffset % 4 != 0) return 22;
  if (fseek(aFile, static_cast<long>(aOffset), SEEK_SET) != 0) return 1;
  uint64_t remaining = aLength ? aLength : size - aOffset;
  uint32_t crc = 0xFFFFFFFFu;
  unsigned char buffer[4096];
  while (remaining > 0) {
    const size_t want = remaining < sizeof buffer ? static_cast<size_t>(remaining) : sizeof buffer;
    const size_t got = fread(buffer, 1, want, aFile);
    if (got != want) return 5;
    remaining -= got;
    size_t i = 0;
    for (; i + 4 <= got; i += 4) crc = AddWord(crc, LittleEndian(buffer + i, 4));
    const int tail = static_cast<int>(got - i);
    if (tail > 0) {
      // Only the very end can be short: whole buffers are multiples of 4.
      const uint32_t v = LittleEndian(buffer + i, tail);
      crc = AddWord(crc, (v << (32 - 8 * tail)) | (0xFFFFFFFFu >> (8 * tail)));
    }
  }
  if (aCrc) *aCrc = crc;
  return 0;
}

}  // namespace vemto::radiohub

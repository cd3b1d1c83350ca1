// The loops have fixed trip counts and move words through small local
// arrays, so that the compiler turns them into vector moves on any target
// without being told the pictures do not overlap.
#include "chroma/WordRotation.h"

#include <cstring>

namespace vemto::scroller {
namespace {

// Destination rows turned by 90 or 270 degrees at a time: eight words are
// half a cache line of a source row, and eight rows are few enough streams
// of writes to stay in the caches.
constexpr uint32_t kBand = 8;
// Words reversed at a time by the half turn.
constexpr uint32_t kRun = 16;

// Destination rows `firstRow` .. `firstRow + kRows - 1` of a quarter turn.
// Destination row y is source column width - 1 - y read downwards (90) or
// source column y read upwards (270); each destination column x takes
// kRows neighbouring words of one source row.
template <uint32_t kRows, bool kClockwise>
void TurnBand(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
              uint32_t* dest, size_t destStride, uint32_t firstRow) {
  const uint32_t firstColumn = kClockwise ? width - firstRow - kRows : firstRow;
  uint32_t* band = dest + size_t(firstRow) * destStride;
  // The source is read forwards; for 270 the band is filled from its end.
  for (uint32_t sourceRow = 0; sourceRow < height; ++sourceRow) {
    const uint32_t x = kClockwise ? sourceRow : height - 1 - sourceRow;
    uint32_t words[kRows];
    std::memcpy(words, source + size_t(sourceRow) * sourceStride + firstColumn, sizeof words);
#pragma GCC unroll 8
    for (uint32_t j = 0; j < kRows; ++j)
      band[size_t(j) * destStride + x] = words[kClockwise ? kRows - 1 - j : j];
  }
}

template <bool kClockwise>
void TurnQuarter(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
                 uint32_t* dest, size_t destStride) {
  uint32_t row = 0;
  for (; row + kBand <= width; row += kBand)
    TurnBand<kBand, kClockwise>(source, sourceStride, width, height, dest, destStride, row);
  for (; row < width; ++row)
    TurnBand<1, kClockwise>(source, sourceStride, width, height, dest, destStride, row);
}

// Destination row y is source row height - 1 - y backwards. The source is
// read forwards and the destination filled from its end.
void TurnHalf(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
              uint32_t* dest, size_t destStride) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* from = source + size_t(height - 1 - y) * sourceStride;
    uint32_t* end = dest + size_t(y) * destStride + width;
    uint32_t x = 0;
    for (; x + kRun <= width; x += kRun) {
      uint32_t words[kRun];
      std::memcpy(words, from + x, sizeof words);
      uint32_t* to = end - x - kRun;
      for (uint32_t i = 0; i < kRun; ++i) to[i] = words[kRun - 1 - i];
    }
    for (; x < width; ++x) end[-1 - ptrdiff_t(x)] = from[x];
  }
}

}  // namespace

bool RotateWords(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
                 uint32_t* dest, size_t destStride, uint16_t rotation) {
  switch (rotation) {
    case 90:
      TurnQuarter<true>(source, sourceStride, width, height, dest, destStride);
      return true;
    case 180:
      TurnHalf(source, sourceStride, width, height, dest, destStride);
      return true;
    case 270:
      TurnQuarter<false>(source, sourceStride, width, height, dest, destStride);
      return true;
    default:
      return false;
  }
}

}  // namespace vemto::scroller

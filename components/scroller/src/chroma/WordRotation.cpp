// Where the processor has vectors (VectorRotation.h) they move the bulk of
// the picture and these loops the edges they leave; elsewhere these loops
// move it all. They have fixed trip counts and move words through small
// local arrays, so that the compiler turns them into vector moves where it
// can without being told the pictures do not overlap.
#include "chroma/WordRotation.h"

#include <cstring>

#include "chroma/VectorRotation.h"

namespace vemto::scroller {
namespace {

// Destination rows turned by 90 or 270 degrees at a time: eight words are
// half a cache line of a source row, and eight rows are few enough streams
// of writes to stay in the caches.
constexpr uint32_t kBand = 8;
// Words reversed at a time by the half turn.
constexpr uint32_t kRun = 16;

// Half-open ranges of rows.
struct Rows {
  uint32_t begin, end;
};

// Destination rows `firstRow` .. `firstRow + kRows - 1` of a quarter turn,
// from the source rows `sourceRows` only. Destination row y is source
// column width - 1 - y read downwards (90) or source column y read upwards
// (270); each destination column x takes kRows neighbouring words of one
// source row.
template <uint32_t kRows, bool kClockwise>
void TurnBand(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
              uint32_t* dest, size_t destStride, uint32_t firstRow, Rows sourceRows) {
  const uint32_t firstColumn = kClockwise ? width - firstRow - kRows : firstRow;
  uint32_t* band = dest + size_t(firstRow) * destStride;
  // The source is read forwards; for 270 the band is filled from its end.
  for (uint32_t sourceRow = sourceRows.begin; sourceRow < sourceRows.end; ++sourceRow) {
    const uint32_t x = kClockwise ? sourceRow : height - 1 - sourceRow;
    uint32_t words[kRows];
    std::memcpy(words, source + size_t(sourceRow) * sourceStride + firstColumn, sizeof words);
#pragma GCC unroll 8
    for (uint32_t j = 0; j < kRows; ++j)
      band[size_t(j) * destStride + x] = words[kClockwise ? kRows - 1 - j : j];
  }
}

// Destination rows `rows` of a quarter turn, from the source rows
// `sourceRows`.
template <bool kClockwise>
void TurnQuarter(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
                 uint32_t* dest, size_t destStride, Rows rows, Rows sourceRows) {
  uint32_t row = rows.begin;
  for (; row + kBand <= rows.end; row += kBand)
    TurnBand<kBand, kClockwise>(source, sourceStride, width, height, dest, destStride, row,
                                sourceRows);
  for (; row < rows.end; ++row)
    TurnBand<1, kClockwise>(source, sourceStride, width, height, dest, destStride, row, sourceRows);
}

template <bool kClockwise>
void TurnQuarter(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
                 uint32_t* dest, size_t destStride) {
  const uint32_t blockRows =
      TurnQuarterInBlocks(source, sourceStride, width, height, dest, destStride, kClockwise);
  // The blocks took the first width & ~3 source columns (destination rows
  // from the end by 90 degrees, from the start by 270) down to source row
  // blockRows; the other columns go whole, the block columns' last rows
  // after them.
  const uint32_t blockColumns = blockRows ? width & ~3u : 0;
  const Rows leftColumns = kClockwise ? Rows{0, width - blockColumns} : Rows{blockColumns, width};
  const Rows blockColumnRows =
      kClockwise ? Rows{width - blockColumns, width} : Rows{0, blockColumns};
  TurnQuarter<kClockwise>(source, sourceStride, width, height, dest, destStride, leftColumns,
                          {0, height});
  TurnQuarter<kClockwise>(source, sourceStride, width, height, dest, destStride, blockColumnRows,
                          {blockRows, height});
}

// Writes to[x] = from[width - 1 - x] from x = `first` on, reading from the
// end of the row backwards.
void ReverseRow(const uint32_t* from, uint32_t* to, uint32_t first, uint32_t width) {
  uint32_t x = first;
  for (; x + kRun <= width; x += kRun) {
    uint32_t words[kRun];
    std::memcpy(words, from + (width - x - kRun), sizeof words);
    for (uint32_t i = 0; i < kRun; ++i) to[x + i] = words[kRun - 1 - i];
  }
  for (; x < width; ++x) to[x] = from[width - 1 - x];
}

// Destination row y is source row height - 1 - y backwards.
void TurnHalf(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
              uint32_t* dest, size_t destStride) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* from = source + size_t(height - 1 - y) * sourceStride;
    uint32_t* to = dest + size_t(y) * destStride;
    ReverseRow(from, to, ReverseRowInVectors(from, to, width), width);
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

// A quarter turn is a transpose with one order reversed. Each 4 x 4 block
// is loaded as four rows and stored as four columns. The source is walked
// in bands of 16 rows: a band's four blocks under one another give each of
// four destination rows 16 neighbouring words, a whole cache line, written
// at once; the band's rows are read forwards, so both sides stay in few
// lines at a time. Measured against other tile shapes (4 to 224 columns by 4
// to all rows, either order, and bands of 8 or 32 rows) on the 2880 x 224
// picture, this one was among the fastest and is the simplest.
#include "chroma/VectorRotation.h"

#include "chroma/WordVectors.h"

namespace vemto::scroller {

#if VEMTO_SCROLLER_WORD_VECTORS

namespace {

using vectors::Words4;

// Source rows moved together: four blocks, 64 bytes (a cache line) of each
// destination row.
constexpr uint32_t kBandRows = 16;

// The 4 x 4 block whose first source row is `from` (the next ones
// `fromStep` words on; negative to read upwards) into four destination rows
// from `to`, `toStep` words apart.
inline void TurnBlock(const uint32_t* from, ptrdiff_t fromStep, uint32_t* to, ptrdiff_t toStep) {
  Words4 a = vectors::Load(from), b = vectors::Load(from + fromStep),
         c = vectors::Load(from + 2 * fromStep), d = vectors::Load(from + 3 * fromStep);
  vectors::Transpose(a, b, c, d);
  vectors::Store(to, a);
  vectors::Store(to + toStep, b);
  vectors::Store(to + 2 * toStep, c);
  vectors::Store(to + 3 * toStep, d);
}

// kBlocks blocks of 4 rows from source row `firstRow`, across the first
// `columns` columns. Turned by 90 degrees source column c is destination row
// width - 1 - c read downwards; by 270 it is destination row c read upwards,
// so each block's rows are loaded bottom first. Everything the loop needs is
// fixed at compile time or kept in registers: the turn is as much a matter of
// instructions as of memory.
template <bool kClockwise, uint32_t kBlocks>
void TurnBand(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
              uint32_t* dest, size_t destStride, uint32_t firstRow, uint32_t columns) {
  const ptrdiff_t down = ptrdiff_t(sourceStride), across = ptrdiff_t(destStride);
  const uint32_t* from = source + (kClockwise ? firstRow : firstRow + 3) * sourceStride;
  for (uint32_t column = 0; column < columns; column += 4) {
    // Sixteen rows read a few words at a time are more streams than the
    // processor foresees: each line of the next band is asked for as the
    // same line of this band is begun (measured 10-20 % faster).
    if (kBlocks * 4 == kBandRows && column % kBandRows == 0 && firstRow + 2 * kBandRows <= height) {
      const uint32_t* next = source + (firstRow + kBandRows) * sourceStride + column;
      for (uint32_t k = 0; k < kBandRows; ++k) __builtin_prefetch(next + k * down);
    }
    uint32_t* to = kClockwise ? dest + (width - 1 - column) * destStride + firstRow
                              : dest + column * destStride + (height - 4 - firstRow);
#pragma GCC unroll 4
    for (uint32_t block = 0; block < kBlocks; ++block) {
      const ptrdiff_t rows = 4 * ptrdiff_t(block) * down;
      if constexpr (kClockwise)
        TurnBlock(from + rows + column, down, to + 4 * block, -across);
      else
        TurnBlock(from + rows + column, -down, to - 4 * block, across);
    }
  }
}

template <bool kClockwise>
uint32_t TurnQuarter(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
                     uint32_t* dest, size_t destStride) {
  const uint32_t columns = width & ~3u, rows = height & ~3u;
  // Half-filled lines cost twice, so where every destination row starts at
  // the same place in a line, a shorter first band lets the others fill
  // whole lines.
  uint32_t lead = 0;
  if (destStride % kBandRows == 0) {
    const auto offset = uint32_t(reinterpret_cast<uintptr_t>(dest) / 4 % kBandRows);
    lead = ((kClockwise ? kBandRows - offset : height + offset) % kBandRows) & ~3u;
    if (lead > rows) lead = rows;
  }
  uint32_t row = 0;
  for (; row < lead; row += 4)
    TurnBand<kClockwise, 1>(source, sourceStride, width, height, dest, destStride, row, columns);
  for (; row + kBandRows <= rows; row += kBandRows)
    TurnBand<kClockwise, kBandRows / 4>(source, sourceStride, width, height, dest, destStride, row,
                                        columns);
  for (; row < rows; row += 4)
    TurnBand<kClockwise, 1>(source, sourceStride, width, height, dest, destStride, row, columns);
  return rows;
}

}  // namespace

uint32_t TurnQuarterInBlocks(const uint32_t* source, size_t sourceStride, uint32_t width,
                             uint32_t height, uint32_t* dest, size_t destStride, bool clockwise) {
  return clockwise ? TurnQuarter<true>(source, sourceStride, width, height, dest, destStride)
                   : TurnQuarter<false>(source, sourceStride, width, height, dest, destStride);
}

uint32_t ReverseRowInVectors(const uint32_t* from, uint32_t* to, uint32_t width) {
  // Written forwards, read backwards: measured faster than the other way
  // round; four vectors a turn of the loop, measured 20 % faster than one.
  const uint32_t words = width & ~3u;
#pragma GCC unroll 4
  for (uint32_t x = 0; x < words; x += 4)
    vectors::Store(to + x, vectors::Reversed(vectors::Load(from + (width - 4 - x))));
  return words;
}

#else

uint32_t TurnQuarterInBlocks(const uint32_t*, size_t, uint32_t, uint32_t, uint32_t*, size_t, bool) {
  return 0;
}

uint32_t ReverseRowInVectors(const uint32_t*, uint32_t*, uint32_t) { return 0; }

#endif

}  // namespace vemto::scroller

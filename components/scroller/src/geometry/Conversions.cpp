/*
 * Turns page rectangles, scroll directions and speeds into the display's native terms by plain
 * arithmetic, without shared state. NativeDirection has to run before PixelsPerTick, which picks
 * the alignment axis and the sign from the native direction.
 */
#include "geometry/Conversions.h"

#include <limits>

#include "Log4Sequence.h"

namespace vemto::scroller {

Rect ConvertRect(const Rect& page, uint16_t rotation, uint32_t displayWidth,
                 uint32_t displayHeight) {
  const int32_t W = int32_t(displayWidth), H = int32_t(displayHeight);
  const int32_t w = int32_t(page.width), h = int32_t(page.height);
  // A quarter turn swaps width and height. On a 1920x1080 display at 90, a page rectangle at (100,
  // 200) of 300x50 becomes (200, 680) of 50x300, since 1080 - 300 - 100 is 680.
  switch (rotation) {
    case 90:
      return {page.y, H - w - page.x, page.height, page.width};
    case 180:
      return {W - w - page.x, H - h - page.y, page.width, page.height};
    case 270:
      return {W - h - page.y, page.x, page.height, page.width};
    default:
      return page;
  }
}

uint16_t NativeDirection(uint16_t direction, uint16_t rotation) {
  static constexpr uint16_t kByRotation[4][4] = {
      {0, 1, 2, 3},  // 0
      {3, 2, 0, 1},  // 90
      {1, 0, 3, 2},  // 180
      {2, 3, 1, 0},  // 270
  };
  if (direction > 3) return direction;
  // The row is the number of quarter turns: at 90, direction 0 reads row 1 and gives 3.
  return kByRotation[(rotation / 90) & 3][direction];
}

nsresult PixelsPerTick(uint32_t pixelsPerSecond, uint16_t refreshRate, uint16_t nativeDirection,
                       const ChromaUtils& chroma, int16_t& pixelsPerTick) {
  NS_ENSURE_TRUE(refreshRate > 0, NS_ERROR_FAILURE);
  // Adding half the rate rounds to the nearest: 100 pixels per second at 60 gives 130 / 60 = 2.
  uint64_t wantedPixelsPerTick = (uint64_t(pixelsPerSecond) + refreshRate / 2) / refreshRate;
  if (wantedPixelsPerTick < 1) wantedPixelsPerTick = 1;
  NS_ENSURE_TRUE(wantedPixelsPerTick < std::numeric_limits<int16_t>::max(), NS_ERROR_FAILURE);
  uint32_t aligned = IsHorizontal(nativeDirection)
                         ? chroma.alignWidth(uint32_t(wantedPixelsPerTick))
                         : chroma.alignHeight(uint32_t(wantedPixelsPerTick));
  int16_t step = int16_t(aligned);
  if (nativeDirection == kLeftToRight || nativeDirection == kTopToBottom) step = int16_t(-step);
  pixelsPerTick = step;
  return NS_OK;
}

}  // namespace vemto::scroller

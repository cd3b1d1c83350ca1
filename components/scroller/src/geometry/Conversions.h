// From the page's orientation to the display's native one: rectangles,
// scroll directions, and the speed as pixels per device tick.
#ifndef VEMTO_SCROLLER_CONVERSIONS_H
#define VEMTO_SCROLLER_CONVERSIONS_H

#include <cstdint>

#include "chroma/ChromaUtils.h"
#include "nsError.h"
#include "nscore.h"

namespace vemto::scroller {

// Scroll directions as the page names them; 0 and 1 are horizontal.
enum Direction : uint16_t {
  kRightToLeft = 0,
  kLeftToRight = 1,
  kBottomToTop = 2,
  kTopToBottom = 3
};

inline bool IsHorizontal(uint16_t direction) { return direction < 2; }

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// A rectangle of the page, on a display of native size width x height
// turned by `rotation` degrees, in native pixels.
Rect ConvertRect(const Rect& page, uint16_t rotation, uint32_t displayWidth,
                 uint32_t displayHeight);

// The direction on the display turned by `rotation`, in native orientation.
uint16_t NativeDirection(uint16_t direction, uint16_t rotation);

// Pixels per tick for `pixelsPerSecond` (> 0) at `refreshRate`: rounded, at
// least 1, aligned for the format along the axis, negative for the native
// directions 1 and 3. Speeds that need 32767 or more pixels per tick, and a
// refresh rate of 0, are refused (NS_ERROR_FAILURE).
nsresult PixelsPerTick(uint32_t pixelsPerSecond, uint16_t refreshRate, uint16_t nativeDirection,
                       const ChromaUtils& chroma, int16_t& pixelsPerTick);

}  // namespace vemto::scroller

#endif

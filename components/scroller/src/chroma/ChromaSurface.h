// The picture record every part of the scroller passes around: a block of
// 32-bit (or, for the YUV kind, 16-bit) pixels, row after row.
#ifndef VEMTO_SCROLLER_CHROMASURFACE_H
#define VEMTO_SCROLLER_CHROMASURFACE_H

#include <cstdint>

namespace vemto::scroller {

struct ChromaSurface {
  uint8_t* data = nullptr;  // first byte of row 0
  uint32_t width = 0;       // pixels per row that belong to the picture
  uint32_t height = 0;      // rows
  uint32_t stride = 0;      // bytes from one row to the next
};

}  // namespace vemto::scroller

#endif

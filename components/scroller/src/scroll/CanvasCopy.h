// A canvas picture made ready for the frame buffers: converted into the
// driver's pixel format and turned to the display's native orientation.
#ifndef VEMTO_SCROLLER_CANVASCOPY_H
#define VEMTO_SCROLLER_CANVASCOPY_H

#include <cstdint>

#include "chroma/ChromaUtils.h"
#include "nsError.h"
#include "nscore.h"
#include "scroll/OwnedSurface.h"

namespace vemto::scroller {

// The canvas as the page geometry service hands it out.
struct CanvasPixels {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes from one row to the next
  bool opaque = true;
};

struct Display {
  uint32_t width = 0, height = 0;  // native
  uint16_t rotation = 0;
};

// The copy, and the picture's size across the scroll axis (what the page's
// element is made to measure), for the page's `direction`.
nsresult CopyCanvas(const CanvasPixels& canvas, const ChromaUtils& chroma, const Display& display,
                    uint16_t direction, uint32_t background, OwnedSurface& copy,
                    uint32_t& crossSize);

}  // namespace vemto::scroller

#endif

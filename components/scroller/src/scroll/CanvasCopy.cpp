/*
 * Turns a canvas into a surface the driver can blit: checks the size, works out the extent across
 * the scroll axis, allocates an aligned surface in native orientation, then has the chroma
 * converter fill it, rotating as it goes.
 */
#include "scroll/CanvasCopy.h"

#include <algorithm>
#include <limits>

#include "Log4Sequence.h"
#include "geometry/Conversions.h"
#include "prinrval.h"
#include "vemto/Clock.h"

namespace vemto::scroller {

nsresult CopyCanvas(const CanvasPixels& canvas, const ChromaUtils& chroma, const Display& display,
                    uint16_t direction, uint32_t background, OwnedSurface& copy,
                    uint32_t& crossSize) {
  const struct { int32_t width, height; } size = {canvas.width, canvas.height};
  NS_ENSURE_TRUE(size.width > 0 && size.width < std::numeric_limits<int32_t>::max(),
                 NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(size.height > 0 && size.height < std::numeric_limits<int32_t>::max(),
                 NS_ERROR_FAILURE);
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller");
  const uint32_t width = uint32_t(size.width), height = uint32_t(size.height);
  const bool turned = display.rotation == 90 || display.rotation == 270;
  // `display` is native while the canvas and direction are the page's, so a quarter turn swaps the
  // limits: on a 240 x 1920 display at 90, a 300-high canvas scrolling horizontally gives min(300,
  // 240) = 240.
  crossSize = IsHorizontal(direction) ? std::min(height, turned ? display.width : display.height)
                                      : std::min(width, turned ? display.height : display.width);

  uint32_t copyWidth = chroma.alignWidth(width), copyHeight = chroma.alignHeight(height);
  // The stride below must follow the swapped width, as the copy's rows are then canvas columns.
  if (turned) std::swap(copyWidth, copyHeight);
  OwnedSurface made = MakeOwnedSurface(copyWidth, copyHeight, chroma.stride(copyWidth));
  if (!made) {
    LOG4_ERROR(logger, "chromaAlloc failed");
    return NS_ERROR_OUT_OF_MEMORY;
  }
  uint32_t start = vemto::clock::IntervalNow();
  // Rows are read at the canvas's own stride: a padded canvas stays whole.
  if (NS_FAILED(chroma.fromRowBuffer(canvas.data, width, height, *made, canvas.opaque, background,
                                     display.rotation, uint32_t(canvas.stride)))) {
    LOG4_ERROR(logger, "fromRowBuffer failed");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(logger, "fromRowBuffer take %d ms",
             int(PR_IntervalToMilliseconds(vemto::clock::IntervalNow() - start)));
  // Handed over only on success: a failure leaves the caller's `copy` as it was, though
  // `crossSize` may already be set.
  copy = std::move(made);
  return NS_OK;
}

}  // namespace vemto::scroller

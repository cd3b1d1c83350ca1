// The 32-bit format: pictures are copied and filled as they are, by pixman
// on whole rectangles.
#include "Log4Sequence.h"
#include "chroma/ChromaFormats.h"

namespace vemto::scroller {

// The colour word is stored as it stands, alpha included, with no blending. Nothing here clips
// `rect` to the surface's width and height, so the caller must keep it inside.
nsresult ChromaUtils_XBGR32::fill(const ChromaSurface& surface, const pixman_rectangle32_t& rect,
                                  uint32_t colour) const {
  // pixman counts a stride in 32-bit words, the surface in bytes: 400 bytes a row become 100.
  if (!pixman_fill(reinterpret_cast<uint32_t*>(surface.data), int(surface.stride / 4), 32, rect.x,
                   rect.y, int(rect.width), int(rect.height), colour)) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller.chroma");
    LOG4_ERROR(logger, "pixman_fill failed");
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// `dstRect` gives the size of both rectangles; the source one starts at (srcX, srcY), and neither
// is clipped here.
nsresult ChromaUtils_XBGR32::blt(const ChromaSurface& src, const ChromaSurface& dst, uint32_t srcX,
                                 uint32_t srcY, const pixman_rectangle32_t& dstRect) const {
  // One pixel is one 32-bit unit, so x and width go in unhalved, unlike in the YUV kind.
  if (!pixman_blt(reinterpret_cast<uint32_t*>(src.data), reinterpret_cast<uint32_t*>(dst.data),
                  int(src.stride / 4), int(dst.stride / 4), 32, 32, int(srcX), int(srcY), dstRect.x,
                  dstRect.y, int(dstRect.width), int(dstRect.height))) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller.chroma");
    LOG4_ERROR(logger, "pixman_blt failed");
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

}  // namespace vemto::scroller

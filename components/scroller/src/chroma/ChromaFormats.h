// The two pixel formats: 32-bit words as the canvas delivers them (the one
// the device driver uses) and packed YUV 4:2:2.
#ifndef VEMTO_SCROLLER_CHROMAFORMATS_H
#define VEMTO_SCROLLER_CHROMAFORMATS_H

#include "chroma/ChromaUtils.h"

namespace vemto::scroller {

class ChromaUtils_XBGR32 final : public ChromaUtils {
 public:
  ChromaUtils_XBGR32() : ChromaUtils(false) {}
  nsresult fill(const ChromaSurface& surface, const pixman_rectangle32_t& rect,
                uint32_t colour) const override;
  nsresult blt(const ChromaSurface& src, const ChromaSurface& dst, uint32_t srcX, uint32_t srcY,
               const pixman_rectangle32_t& dstRect) const override;
  uint32_t stride(uint32_t width) const override { return (width * 4 + 31) & ~31u; }
  uint32_t bytesPerPixel() const override { return 4; }
  nsresult convertRows(const uint8_t*, uint32_t, uint32_t, const ChromaSurface&) const override {
    return NS_OK;
  }
};

class ChromaUtils_YUV422 final : public ChromaUtils {
 public:
  ChromaUtils_YUV422() : ChromaUtils(true) {}
  nsresult fill(const ChromaSurface& surface, const pixman_rectangle32_t& rect,
                uint32_t colour) const override;
  nsresult blt(const ChromaSurface& src, const ChromaSurface& dst, uint32_t srcX, uint32_t srcY,
               const pixman_rectangle32_t& dstRect) const override;
  uint32_t stride(uint32_t width) const override { return (width * 2 + 63) & ~63u; }
  uint32_t bytesPerPixel() const override { return 2; }
  // Two pixels share one Cb and one Cr, so widths are even.
  uint32_t alignWidth(uint32_t width) const override { return uint16_t((width + 1) & ~1u); }
  nsresult convertRows(const uint8_t* rows32, uint32_t width, uint32_t height,
                       const ChromaSurface& dest) const override;
};

struct YCbCr {
  uint8_t y, cb, cr;
};
// Full-range BT.601 of a 0xAARRGGBB word.
YCbCr ToYCbCr(uint32_t pixel);

}  // namespace vemto::scroller

#endif

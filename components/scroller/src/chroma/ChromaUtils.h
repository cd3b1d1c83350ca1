// Pixel formats of the scroller's frame buffers and the pixman operations
// that copy, rotate, fill and blit pictures into them. One process-wide,
// immutable instance per kind, used from any thread at once.
//
// Canvas pixels and the 32-bit kind are words with red in bits 16-23, green
// in 8-15, blue in 0-7 and alpha in 24-31. Towards pixman both are described
// as a8b8g8r8, so no byte is ever swapped while copying; a colour argument
// has the canvas layout (0xFFRRGGBB).
#ifndef VEMTO_SCROLLER_CHROMAUTILS_H
#define VEMTO_SCROLLER_CHROMAUTILS_H

#include <pixman.h>

#include <cstdint>

#include "chroma/ChromaSurface.h"
#include "nsError.h"
#include "nscore.h"

namespace vemto::scroller {

enum ChromaKind : uint32_t { kChromaYUV422 = 0, kChromaXBGR32 = 1 };

class ChromaUtils {
 public:
  // The instance of that kind (built on first request, never handed back),
  // or null for an unknown kind.
  static ChromaUtils* create(uint32_t kind);

  ChromaUtils(const ChromaUtils&) = delete;
  ChromaUtils& operator=(const ChromaUtils&) = delete;

  virtual nsresult fill(const ChromaSurface& surface, const pixman_rectangle32_t& rect,
                        uint32_t colour) const = 0;
  virtual nsresult blt(const ChromaSurface& src, const ChromaSurface& dst, uint32_t srcX,
                       uint32_t srcY, const pixman_rectangle32_t& dstRect) const = 0;
  // Puts a canvas picture (width x height words, rows `rowStride` bytes
  // apart; 0: tightly packed) into `dest`, turned by `rotation` degrees (0,
  // 90, 180 or 270); a picture that is not opaque is laid over `colour`.
  nsresult fromRowBuffer(const uint8_t* rows, uint32_t width, uint32_t height,
                         const ChromaSurface& dest, bool opaque, uint32_t colour, uint16_t rotation,
                         uint32_t rowStride = 0) const;
  virtual uint32_t stride(uint32_t width) const = 0;
  virtual uint32_t bytesPerPixel() const = 0;
  uint32_t size(uint32_t stride, uint32_t height) const { return stride * height; }
  virtual uint32_t alignWidth(uint32_t width) const { return width; }
  virtual uint32_t alignHeight(uint32_t height) const { return height; }
  // 32-bit rows (tightly packed) into the kind's own format.
  virtual nsresult convertRows(const uint8_t* rows32, uint32_t width, uint32_t height,
                               const ChromaSurface& dest) const = 0;

 protected:
  explicit ChromaUtils(bool needsConversion) : mNeedsConversion(needsConversion) {}
  virtual ~ChromaUtils() = default;

 private:
  nsresult rotateInto(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t rowStride,
                      const ChromaSurface& target, uint16_t rotation) const;
  nsresult underlay(const ChromaSurface& target, uint32_t colour) const;

  // The picture is drawn into a temporary 32-bit buffer first and then
  // converted into the kind's format.
  const bool mNeedsConversion;
};

}  // namespace vemto::scroller

#endif

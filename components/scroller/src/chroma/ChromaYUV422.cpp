// Packed YUV 4:2:2 (Y0 Cb Y1 Cr per pair of pixels). Pictures are drawn in
// 32 bits first and converted row by row; fills and blits work on the
// buffer seen as 32-bit units, one unit per pair of pixels.
#include <cstring>

#include "chroma/ChromaFormats.h"

namespace vemto::scroller {
namespace {

// The BT.601 coefficients times 2^22, rounded.
constexpr int32_t kYG = 2462056, kYR = 1254097, kYB = 478151;
constexpr int32_t kCbG = -1389421, kCbR = -707729, kCbB = 2097152;
constexpr int32_t kCrG = -1756102, kCrR = 2097152, kCrB = -341048;

uint32_t ReadWord(const uint8_t* at) {
  uint32_t word;
  memcpy(&word, at, 4);
  return word;
}

}  // namespace

YCbCr ToYCbCr(uint32_t pixel) {
  const int32_t r = int32_t((pixel >> 16) & 0xFF), g = int32_t((pixel >> 8) & 0xFF),
                b = int32_t(pixel & 0xFF);
  return {uint8_t((g * kYG + r * kYR + b * kYB) >> 22),
          uint8_t(((g * kCbG + r * kCbR + b * kCbB) >> 22) + 128),
          uint8_t(((g * kCrG + r * kCrR + b * kCrB) >> 22) + 128)};
}

nsresult ChromaUtils_YUV422::fill(const ChromaSurface& surface, const pixman_rectangle32_t& rect,
                                  uint32_t colour) const {
  YCbCr c = ToYCbCr(colour);
  uint32_t pair = uint32_t(c.y) | uint32_t(c.cb) << 8 | uint32_t(c.y) << 16 | uint32_t(c.cr) << 24;
  if (!pixman_fill(reinterpret_cast<uint32_t*>(surface.data), int(surface.stride / 4), 32,
                   rect.x / 2, rect.y, int(rect.width / 2), int(rect.height), pair))
    return NS_ERROR_FAILURE;
  return NS_OK;
}

nsresult ChromaUtils_YUV422::blt(const ChromaSurface& src, const ChromaSurface& dst, uint32_t srcX,
                                 uint32_t srcY, const pixman_rectangle32_t& dstRect) const {
  if (pixman_blt(reinterpret_cast<uint32_t*>(src.data), reinterpret_cast<uint32_t*>(dst.data),
                 int(src.stride / 4), int(dst.stride / 4), 32, 32, int(srcX / 2), int(srcY),
                 dstRect.x / 2, dstRect.y, int(dstRect.width / 2), int(dstRect.height)))
    return NS_OK;
  // pixman has no blit for this machine: copy row by row.
  const uint8_t* from = src.data + size_t(srcY) * src.stride + size_t(srcX / 2) * 4;
  uint8_t* to = dst.data + size_t(dstRect.y) * dst.stride + size_t(dstRect.x / 2) * 4;
  for (uint32_t row = 0; row < dstRect.height; ++row) {
    memmove(to, from, size_t(dstRect.width / 2) * 4);
    from += src.stride;
    to += dst.stride;
  }
  return NS_OK;
}

nsresult ChromaUtils_YUV422::convertRows(const uint8_t* rows32, uint32_t width, uint32_t height,
                                         const ChromaSurface& dest) const {
  uint32_t pairs = width / 2 + ((width % 2 == 1 && width < dest.width) ? 1 : 0);
  for (uint32_t i = 0; i < height; ++i) {
    const uint8_t* in = rows32 + size_t(i) * width * 4;
    uint8_t* out = dest.data + size_t(i) * dest.stride;
    for (uint32_t k = 0; k < pairs; ++k) {
      YCbCr first = ToYCbCr(ReadWord(in + 8 * k));
      // An odd last pixel pairs with itself.
      YCbCr second = 8 * k + 4 < width * 4 ? ToYCbCr(ReadWord(in + 8 * k + 4)) : first;
      out[4 * k] = first.y;
      out[4 * k + 1] = uint8_t((first.cb + second.cb) / 2);
      out[4 * k + 2] = second.y;
      out[4 * k + 3] = uint8_t((first.cr + second.cr) / 2);
    }
  }
  return NS_OK;
}

}  // namespace vemto::scroller

// What both pixel formats share: the one-time instances and the way a
// canvas picture is put into a surface (copied by pixman, turned by
// `RotateWords` or pixman, then laid over the background colour where it is
// transparent).
#include "chroma/ChromaUtils.h"

#include <cstdlib>
#include <memory>

#include "Log4Sequence.h"
#include "chroma/ChromaFormats.h"
#include "chroma/WordRotation.h"
#include "prinrval.h"
#include "vemto/Clock.h"

namespace vemto::scroller {
namespace {

// Milliseconds since `start`, on the interval clock.
uint32_t MillisecondsSince(uint32_t start) {
  return PR_IntervalToMilliseconds(vemto::clock::IntervalNow() - start);
}

struct ImageReleaser {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageReleaser>;

Image ImageOver(const ChromaSurface& surface) {
  return Image(pixman_image_create_bits(PIXMAN_a8b8g8r8, int(surface.width), int(surface.height),
                                        reinterpret_cast<uint32_t*>(surface.data),
                                        int(surface.stride)));
}

// Destination pixel (x, y) of the turned picture samples the source at
// the pixel's centre mapped back; every sample lies inside the source when
// the destination is the source with width and height exchanged (90, 270)
// or of its size (180), which lets pixman pick its rotation paths.
bool TransformFor(uint16_t rotation, uint32_t width, uint32_t height, pixman_transform_t& out) {
  const pixman_fixed_t one = pixman_fixed_1;
  const pixman_fixed_t w = pixman_int_to_fixed(int(width));
  const pixman_fixed_t h = pixman_int_to_fixed(int(height));
  switch (rotation) {
    case 90:
      out = {{{0, -one, w}, {one, 0, 0}, {0, 0, one}}};
      return true;
    case 180:
      out = {{{-one, 0, w}, {0, -one, h}, {0, 0, one}}};
      return true;
    case 270:
      out = {{{0, one, 0}, {-one, 0, h}, {0, 0, one}}};
      return true;
    default:
      return false;
  }
}

struct AlignedFree {
  void operator()(uint8_t* block) const { free(block); }
};

}  // namespace

ChromaUtils* ChromaUtils::create(uint32_t kind) {
  // Function statics: built once, thread-safely, on first request.
  switch (kind) {
    case kChromaXBGR32: {
      static ChromaUtils_XBGR32 instance;
      return &instance;
    }
    case kChromaYUV422: {
      static ChromaUtils_YUV422 instance;
      return &instance;
    }
    default:
      return nullptr;
  }
}

nsresult ChromaUtils::fromRowBuffer(const uint8_t* rows, uint32_t width, uint32_t height,
                                    const ChromaSurface& dest, bool opaque, uint32_t colour,
                                    uint16_t rotation, uint32_t rowStride) const {
  const uint8_t* src = rows;
  NS_ENSURE_TRUE(src, NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(dest.data, NS_ERROR_UNEXPECTED);
  if (rowStride == 0) rowStride = width * 4;
  NS_ENSURE_TRUE(rowStride >= width * 4 && rowStride % 4 == 0, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller.chroma");

  ChromaSurface target = dest;
  std::unique_ptr<uint8_t, AlignedFree> temporary;
  if (mNeedsConversion) {
    // The 32-bit picture as it will be converted: turned when rotated by 90
    // or 270 degrees.
    const bool turned = rotation == 90 || rotation == 270;
    const uint32_t turnedWidth = turned ? height : width, turnedHeight = turned ? width : height;
    size_t bytes = size_t(width) * 4 * height;
    temporary.reset(static_cast<uint8_t*>(aligned_alloc(32, (bytes + 31) & ~size_t(31))));
    if (!temporary) {
      LOG4_ERROR(logger, "chromaAlloc failed");
      return NS_ERROR_OUT_OF_MEMORY;
    }
    target = {temporary.get(), turnedWidth, turnedHeight, turnedWidth * 4};
  }

  if (rotation == 0) {
    uint32_t start = vemto::clock::IntervalNow();
    if (!pixman_blt(reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(rows)),
                    reinterpret_cast<uint32_t*>(target.data), int(rowStride / 4),
                    int(target.stride / 4), 32, 32, 0, 0, 0, 0, int(target.width),
                    int(target.height))) {
      LOG4_ERROR(logger, "pixman_blt failed");
      return NS_ERROR_FAILURE;
    }
    LOG4_DEBUG(logger, "pixman_blt take %d ms", int(MillisecondsSince(start)));
  } else {
    nsresult rv = rotateInto(rows, width, height, rowStride, target, rotation);
    if (NS_FAILED(rv)) return rv;
  }

  if (!opaque) {
    nsresult rv = underlay(target, colour);
    if (NS_FAILED(rv)) return rv;
  }
  if (mNeedsConversion) return convertRows(target.data, target.width, target.height, dest);
  return NS_OK;
}

nsresult ChromaUtils::rotateInto(const uint8_t* rows, uint32_t width, uint32_t height,
                                 uint32_t rowStride, const ChromaSurface& target,
                                 uint16_t rotation) const {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller.chroma");
  pixman_transform_t transform;
  if (!TransformFor(rotation, width, height, transform)) {
    LOG4_ERROR(logger, "invalid screenRotation");
    return NS_ERROR_FAILURE;
  }
  uint32_t start = vemto::clock::IntervalNow();
  // Into the 32-bit kind's own buffer, turned to fill it exactly, the words
  // are moved four at a time in vector registers (plain loops elsewhere),
  // which beats pixman's pixel-by-pixel rotations.
  const bool turned = rotation == 90 || rotation == 270;
  if (!mNeedsConversion && target.width == (turned ? height : width) &&
      target.height == (turned ? width : height) && target.stride % 4 == 0) {
    RotateWords(reinterpret_cast<const uint32_t*>(rows), rowStride / 4, width, height,
                reinterpret_cast<uint32_t*>(target.data), target.stride / 4, rotation);
    LOG4_DEBUG(logger, "RotateWords take %d ms", int(MillisecondsSince(start)));
    return NS_OK;
  }
  // pixman only reads the source; its interface has no const. Both images
  // are labelled a8r8g8b8: a SRC composite between one format moves the
  // 32-bit words unchanged, and pixman has its rotation paths for that
  // format only (not for a8b8g8r8).
  Image source(pixman_image_create_bits(PIXMAN_a8r8g8b8, int(width), int(height),
                                        reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(rows)),
                                        int(rowStride)));
  if (!source) {
    LOG4_ERROR(logger, "pixman_image_create_bits src failed");
    return NS_ERROR_FAILURE;
  }
  pixman_image_set_transform(source.get(), &transform);
  Image destination(pixman_image_create_bits(PIXMAN_a8r8g8b8, int(target.width), int(target.height),
                                             reinterpret_cast<uint32_t*>(target.data),
                                             int(target.stride)));
  if (!destination) {
    LOG4_ERROR(logger, "pixman_image_create_bits dst failed");
    return NS_ERROR_FAILURE;
  }
  pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, destination.get(), 0, 0, 0, 0, 0,
                           0, int32_t(target.width), int32_t(target.height));
  LOG4_DEBUG(logger, "pixman_image_composite32 src take %d ms", int(MillisecondsSince(start)));
  return NS_OK;
}

nsresult ChromaUtils::underlay(const ChromaSurface& target, uint32_t colour) const {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller.chroma");
  uint32_t start = vemto::clock::IntervalNow();
  Image destination = ImageOver(target);
  if (!destination) {
    LOG4_ERROR(logger, "pixman_image_create_bits dst failed");
    return NS_ERROR_FAILURE;
  }
  // pixman's "red" is bits 0-7 of the word, so the colour's low byte goes
  // there and the written word equals the colour word.
  const pixman_color_t solid = {uint16_t((colour & 0xFF) << 8), uint16_t(colour & 0xFF00),
                                uint16_t(((colour >> 16) & 0xFF) << 8), 0xFFFF};
  Image fill(pixman_image_create_solid_fill(&solid));
  if (!fill) {
    LOG4_ERROR(logger, "pixman_image_create_solid_fill failed");
    return NS_ERROR_FAILURE;
  }
  // The colour shows only where the picture is transparent.
  pixman_image_composite32(PIXMAN_OP_OVER_REVERSE, fill.get(), nullptr, destination.get(), 0, 0, 0,
                           0, 0, 0, int32_t(target.width), int32_t(target.height));
  LOG4_DEBUG(logger, "pixman_image_composite32 color take %d ms", int(MillisecondsSince(start)));
  return NS_OK;
}

}  // namespace vemto::scroller

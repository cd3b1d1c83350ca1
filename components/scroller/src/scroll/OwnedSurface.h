// A picture that owns its pixels: a block aligned on 32 bytes, freed with
// the record.
#ifndef VEMTO_SCROLLER_OWNEDSURFACE_H
#define VEMTO_SCROLLER_OWNEDSURFACE_H

#include <cstdlib>
#include <cstring>
#include <memory>

#include "chroma/ChromaSurface.h"

namespace vemto::scroller {

struct SurfaceFree {
  void operator()(ChromaSurface* surface) const {
    if (surface) free(surface->data);
    delete surface;
  }
};
using OwnedSurface = std::unique_ptr<ChromaSurface, SurfaceFree>;

// `height` rows of `stride` bytes, zeroed; null when there is no memory.
inline OwnedSurface MakeOwnedSurface(uint32_t width, uint32_t height, uint32_t stride) {
  size_t bytes = (size_t(stride) * height + 31) & ~size_t(31);
  auto* data = static_cast<uint8_t*>(aligned_alloc(32, bytes ? bytes : 32));
  if (!data) return nullptr;
  memset(data, 0, bytes);
  return OwnedSurface(new ChromaSurface{data, width, height, stride});
}

}  // namespace vemto::scroller

#endif

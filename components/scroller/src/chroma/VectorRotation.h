// The bulk of a turned picture moved four words at a time (see
// WordVectors.h); what is left at the edges goes to the plain loops of
// WordRotation.cpp. Where the processor has no vectors these cover nothing.
#ifndef VEMTO_SCROLLER_VECTORROTATION_H
#define VEMTO_SCROLLER_VECTORROTATION_H

#include <cstddef>
#include <cstdint>

namespace vemto::scroller {

// Turns the first `width & ~3` source columns of the first `height & ~3`
// source rows by 90 degrees (`clockwise`) or 270, into the destination
// places they take in the whole turned picture (as `RotateWords`), and
// answers the number of source rows done: `height & ~3`, or 0 without
// vectors.
uint32_t TurnQuarterInBlocks(const uint32_t* source, size_t sourceStride, uint32_t width,
                             uint32_t height, uint32_t* dest, size_t destStride, bool clockwise);

// Writes the first words of `to` with `from`'s `width` words backwards:
// to[x] = from[width - 1 - x]; answers how many it wrote (a multiple of 4, or
// 0 without vectors).
uint32_t ReverseRowInVectors(const uint32_t* from, uint32_t* to, uint32_t width);

}  // namespace vemto::scroller

#endif

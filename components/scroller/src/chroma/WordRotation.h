// Turning a picture of 32-bit words by a multiple of 90 degrees without
// pixman, whose rotations move one pixel at a time: blocks of 4 x 4 words
// are turned in vector registers where the processor has them, the rest in
// bands of several destination rows, so each source row is read in pieces a
// few words long and the destination rows are written side by side.
#ifndef VEMTO_SCROLLER_WORDROTATION_H
#define VEMTO_SCROLLER_WORDROTATION_H

#include <cstddef>
#include <cstdint>

namespace vemto::scroller {

// Writes `width` x `height` words of `source` (rows `sourceStride` words
// apart) into `dest` (rows `destStride` words apart) turned clockwise by
// `rotation` degrees: 90 and 270 give `height` words per row and `width`
// rows, 180 the picture's own size. Any other rotation writes nothing and
// answers false. The two pictures must not overlap.
bool RotateWords(const uint32_t* source, size_t sourceStride, uint32_t width, uint32_t height,
                 uint32_t* dest, size_t destStride, uint16_t rotation);

}  // namespace vemto::scroller

#endif

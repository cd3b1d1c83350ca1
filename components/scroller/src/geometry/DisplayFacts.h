// The display as the scroller device sees it, read once per process: the
// current mode of the display output (native orientation), the rotation of
// the host's primary screen, and the display area of the preferences under
// "vemto.player.display.", converted to native orientation and clipped to
// the display. The area follows later changes of those preferences.
#ifndef VEMTO_SCROLLER_DISPLAYFACTS_H
#define VEMTO_SCROLLER_DISPLAYFACTS_H

#include <cstdint>

#include "nsError.h"
#include "nscore.h"

namespace vemto::scroller {

// Reads the facts on first call. The first outcome stays: a failed first
// reading makes every later call fail too.
nsresult initStatics();
nsresult getDisplayMode(uint32_t& width, uint32_t& height, uint16_t& refreshRate,
                        uint16_t& rotation);
nsresult getOverscan(uint32_t& left, uint32_t& top, uint32_t& width, uint32_t& height);

// For tests: forget the facts, so the next call reads them again (in a new
// component model).
void ResetDisplayFactsForTesting();

}  // namespace vemto::scroller

#endif

// Test hook: the display the scroller's geometry reads, set from a test.
#ifndef VEMTO_SCROLLER_TESTING_DISPLAYSETUP_H
#define VEMTO_SCROLLER_TESTING_DISPLAYSETUP_H

#include <cstdint>

namespace vemto::testing {

// One display output in a mode of that size and refresh rate, with the
// primary screen's rotation code; in the running profile's stand-ins.
void Display(uint32_t width, uint32_t height, int refreshRate, uint32_t rotationCode);
// The display-area preferences (0 for width and height: the whole display).
void SetArea(int left, int top, int width, int height);

}  // namespace vemto::testing

#endif

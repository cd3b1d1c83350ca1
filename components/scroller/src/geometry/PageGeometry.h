// Where the page puts the scroller's element and how it looks: its screen
// rectangle, whether a rectangle of it is seen, and the background colour
// its inline styles give. Main thread only (the page's objects).
#ifndef VEMTO_SCROLLER_PAGEGEOMETRY_H
#define VEMTO_SCROLLER_PAGEGEOMETRY_H

#include <cstdint>

#include "geometry/Conversions.h"
#include "nsError.h"
#include "nsIDOMHTMLElement.h"
#include "nscore.h"

namespace vemto::scroller {

// The element's rectangle on the screen (page orientation): its client
// box, at most the viewport's size, placed by the offsets of the element
// and its offset parents from the viewport's origin. `dest` is written on
// success only.
nsresult getDest(Rect& dest, nsIDOMHTMLElement* element);

// Whether `dest` of the element, painted in `colour` (0xFFRRGGBB), is seen.
// `visible` is written on success only.
nsresult getVisibility(bool& visible, nsIDOMHTMLElement* element, const Rect& dest,
                       uint32_t colour);

// The first inline "background-color" of the form "rgb(r, g, b)" from the
// element up through its parents, as 0xFFRRGGBB. Without one the element
// gets the inline background "#000000" and the colour is 0.
nsresult FillColour(nsIDOMHTMLElement* element, uint32_t& colour);

}  // namespace vemto::scroller

#endif

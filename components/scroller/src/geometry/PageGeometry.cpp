/*
 * Answers from the page's DOM where an element lies, whether it is seen and what background it
 * has. getDest sums offsets up the chain of offset parents, while FillColour climbs the parent
 * nodes in search of an inline colour. getVisibility takes such a rectangle and colour and puts
 * the question to the page geometry service. No state is kept between calls, but FillColour may
 * write a style into the page.
 */
#include "geometry/PageGeometry.h"

#include <algorithm>
#include <cstdio>

#include "Log4Sequence.h"
#include "nsIDOMCSSStyleDeclaration.h"
#include "nsIDOMDocument.h"
#include "nsIDocument.h"
#include "nsIPageGeometryService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace vemto::scroller {

namespace {

nsresult PageGeometryService(nsIPageGeometryService** service) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPageGeometryService> found = do_GetService(NS_PAGEGEOMETRYSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  found.forget(service);
  return NS_OK;
}

// Clamps before the unsigned comparison: a -1 cast directly would be huge, and the minimum would
// then pick the viewport's size.
uint32_t NotNegative(int32_t value) { return value > 0 ? uint32_t(value) : 0; }

}  // namespace

nsresult getDest(Rect& dest, nsIDOMHTMLElement* element) {
  NS_ENSURE_ARG_POINTER(element);
  nsCOMPtr<nsIDOMDocument> domDocument;
  nsresult rv = element->GetOwnerDocument(getter_AddRefs(domDocument));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDocument> document = do_QueryInterface(domDocument, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPageGeometryService> service;
  rv = PageGeometryService(getter_AddRefs(service));
  if (NS_FAILED(rv)) return rv;

  int32_t clientWidth = 0, clientHeight = 0;
  uint32_t viewportWidth = 0, viewportHeight = 0;
  Rect found;
  rv = element->GetClientWidth(&clientWidth);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = element->GetClientHeight(&clientHeight);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->GetDocumentWidth(document, &viewportWidth);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->GetDocumentHeight(document, &viewportHeight);
  NS_ENSURE_SUCCESS(rv, rv);
  found.width = std::min(NotNegative(clientWidth), viewportWidth);
  found.height = std::min(NotNegative(clientHeight), viewportHeight);
  rv = service->GetDocumentOriginX(document, &found.x);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->GetDocumentOriginY(document, &found.y);
  NS_ENSURE_SUCCESS(rv, rv);

  // An offset is measured from the inside of the offset parent's border, so each box adds its own
  // border as well. With the origin at 0, an element at 10 with border 2 inside a parent at 30
  // with border 1 starts at 43.
  nsCOMPtr<nsIDOMHTMLElement> box = element;
  while (box) {
    int32_t left = 0, top = 0, borderLeft = 0, borderTop = 0;
    rv = box->GetOffsetLeft(&left);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = box->GetOffsetTop(&top);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = box->GetClientLeft(&borderLeft);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = box->GetClientTop(&borderTop);
    NS_ENSURE_SUCCESS(rv, rv);
    found.x += left + borderLeft;
    found.y += top + borderTop;
    nsCOMPtr<nsIDOMElement> parent;
    rv = box->GetOffsetParent(getter_AddRefs(parent));
    NS_ENSURE_SUCCESS(rv, rv);
    box = do_QueryInterface(parent);
  }
  dest = found;
  return NS_OK;
}

// Swaps red and blue and forces full alpha: 0xFF112233 goes out as 0xFF332211. The 0 that
// FillColour gives when it finds no colour is therefore tested as opaque black.
nsresult getVisibility(bool& visible, nsIDOMHTMLElement* element, const Rect& dest,
                       uint32_t colour) {
  nsCOMPtr<nsIPageGeometryService> service;
  nsresult rv = PageGeometryService(getter_AddRefs(service));
  if (NS_FAILED(rv)) return rv;
  // The service takes the colour as its bytes lie in memory: red first.
  const uint32_t painted =
      0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  bool seen = false;
  rv = service->IsRectVisible(element, dest.x, dest.y, dest.width, dest.height, painted, &seen);
  NS_ENSURE_SUCCESS(rv, rv);
  visible = seen;
  return NS_OK;
}

nsresult FillColour(nsIDOMHTMLElement* element, uint32_t& colour) {
  NS_ENSURE_ARG_POINTER(element);
  nsCOMPtr<nsIDOMHTMLElement> current = element;
  while (current) {
    nsCOMPtr<nsIDOMCSSStyleDeclaration> style;
    nsresult rv = current->GetStyle(getter_AddRefs(style));
    NS_ENSURE_SUCCESS(rv, rv);
    if (style) {
      nsAutoString value;
      rv = style->GetPropertyValue(u"background-color"_ns, value);
      NS_ENSURE_SUCCESS(rv, rv);
      int r = 0, g = 0, b = 0;
      // All three numbers must be read. An "rgba(...)" value, a colour name or an empty string
      // does not match, and the search goes on to the parent.
      if (sscanf(NS_ConvertUTF16toUTF8(value).get(), "rgb(%d, %d, %d)", &r, &g, &b) == 3) {
        colour =
            0xFF000000u | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
        return NS_OK;
      }
    }
    nsCOMPtr<nsIDOMNode> parent;
    rv = current->GetParentNode(getter_AddRefs(parent));
    NS_ENSURE_SUCCESS(rv, rv);
    // A parent that is not an HTML element, such as the document, gives null and ends the search.
    current = do_QueryInterface(parent);
  }
  nsCOMPtr<nsIDOMCSSStyleDeclaration> style;
  nsresult rv = element->GetStyle(getter_AddRefs(style));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(style, NS_ERROR_UNEXPECTED);
  rv = style->SetProperty(u"background-color"_ns, u"#000000"_ns, u""_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only once the black background is in place. Without alpha bits it differs from a black
  // found in the page, which is 0xFF000000.
  colour = 0;
  return NS_OK;
}

}  // namespace vemto::scroller

// The page geometry service (`@vemto/helpers/service;1`), answering from
// the page's own objects: a canvas's drawing surface, the viewport of the
// document's window, and the elements' inline styles. There is no
// compositor here, so a rectangle counts as seen unless it is empty or the
// element or one of its ancestors is hidden by its inline style
// ("visibility: hidden", "display: none"); the colour it would be painted
// in does not change that.
#include "nsICanvasSurface.h"
#include "nsIDOMCSSStyleDeclaration.h"
#include "nsIDOMHTMLCanvasElement.h"
#include "nsIDOMHTMLElement.h"
#include "nsIDOMWindow.h"
#include "nsIDocument.h"
#include "nsIPageGeometryService.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::standin {
namespace {

// Finds the window that shows the document and hands the caller an owning reference to it. The
// origin and size getters all go through here. aWindow is written only on success, so callers test
// the result before they use the window.
nsresult ViewportOf(nsIDocument* aDocument, nsPIDOMWindow** aWindow) {
  if (!aDocument) return NS_ERROR_INVALID_POINTER;
  nsCOMPtr<nsIDOMWindow> window;
  nsresult rv = aDocument->GetWindow(getter_AddRefs(window));
  if (NS_FAILED(rv)) return rv;
  // do_QueryInterface accepts null, so a GetWindow that succeeds without a window ends at the same
  // check as a window lacking this interface.
  nsCOMPtr<nsPIDOMWindow> shown = do_QueryInterface(window);
  if (!shown) return NS_ERROR_NOT_INITIALIZED;  // not shown in a window
  shown.forget(aWindow);
  return NS_OK;
}

// Looks at this one element only; IsRectVisible climbs the ancestors. A style that cannot be read
// counts as not hidden. The comparison is exact, so "visibility: collapse" does not hide.
bool HiddenByStyle(nsIDOMHTMLElement* aElement) {
  nsCOMPtr<nsIDOMCSSStyleDeclaration> style;
  if (NS_FAILED(aElement->GetStyle(getter_AddRefs(style))) || !style) return false;
  nsAutoString visibility, display;
  style->GetPropertyValue(u"visibility"_ns, visibility);
  style->GetPropertyValue(u"display"_ns, display);
  return visibility.EqualsLiteral("hidden") || display.EqualsLiteral("none");
}

class PageGeometryService final : public nsIPageGeometryService {
 public:
  // The class has no fields: each answer comes from the arguments alone.
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD CanvasGetDataSourceSurface(nsIDOMHTMLCanvasElement* aCanvas, int32_t* aWidth,
                                        int32_t* aHeight, int32_t* aStride, bool* aOpaque,
                                        uint8_t** aData, nsISupports** aSurface) override {
    if (!aCanvas) return NS_ERROR_INVALID_POINTER;
    nsCOMPtr<nsICanvasSurface> surface;
    nsresult rv = aCanvas->GetDrawingSurface(getter_AddRefs(surface));
    if (NS_FAILED(rv)) return rv;
    if (!surface) return NS_ERROR_NOT_INITIALIZED;  // nothing drawn: no size yet
    // The values are gathered in locals first, so a getter that fails halfway leaves the caller's
    // outputs untouched.
    int32_t width = 0, height = 0, stride = 0;
    bool opaque = true;
    uint8_t* data = nullptr;
    // The chain stops at the first getter that fails, and rv then holds that getter's code.
    if (NS_FAILED(rv = surface->GetWidth(&width)) || NS_FAILED(rv = surface->GetHeight(&height)) ||
        NS_FAILED(rv = surface->GetStride(&stride)) ||
        NS_FAILED(rv = surface->GetOpaque(&opaque)) || NS_FAILED(rv = surface->GetData(&data))) {
      return rv;
    }
    *aWidth = width;
    *aHeight = height;
    *aStride = stride;
    *aOpaque = opaque;
    *aData = data;
    // The pixel pointer was obtained from this surface and carries no ownership of its own; the
    // reference passed on here is the caller's to release.
    surface.forget(aSurface);
    return NS_OK;
  }

  NS_IMETHOD GetDocumentOriginX(nsIDocument* aDocument, int32_t* _retval) override {
    nsCOMPtr<nsPIDOMWindow> window;
    nsresult rv = ViewportOf(aDocument, getter_AddRefs(window));
    if (NS_FAILED(rv)) return rv;
    return window->GetInnerScreenX(_retval);
  }

  NS_IMETHOD GetDocumentOriginY(nsIDocument* aDocument, int32_t* _retval) override {
    nsCOMPtr<nsPIDOMWindow> window;
    nsresult rv = ViewportOf(aDocument, getter_AddRefs(window));
    if (NS_FAILED(rv)) return rv;
    return window->GetInnerScreenY(_retval);
  }

  NS_IMETHOD GetDocumentWidth(nsIDocument* aDocument, uint32_t* _retval) override {
    // Width and height differ only in the window getter, so that getter is passed as a member
    // pointer.
    return ViewportSize(aDocument, &nsIDOMWindow::GetInnerWidth, _retval);
  }

  NS_IMETHOD GetDocumentHeight(nsIDocument* aDocument, uint32_t* _retval) override {
    return ViewportSize(aDocument, &nsIDOMWindow::GetInnerHeight, _retval);
  }

  // The unnamed parameters take no part in the answer. A 0 by 50 rectangle is reported as not
  // visible before any style is read.
  NS_IMETHOD IsRectVisible(nsIDOMHTMLElement* aElement, int32_t, int32_t, uint32_t aWidth,
                           uint32_t aHeight, uint32_t, bool* _retval) override {
    if (!aElement || !_retval) return NS_ERROR_INVALID_POINTER;
    bool visible = aWidth > 0 && aHeight > 0;
    nsCOMPtr<nsIDOMHTMLElement> element = aElement;
    // Climbs from the element until something hides it or the parent is not an HTML element. The
    // document itself is such a parent: the query gives null and the loop ends.
    while (visible && element) {
      visible = !HiddenByStyle(element);
      nsCOMPtr<nsIDOMNode> parent;
      element->GetParentNode(getter_AddRefs(parent));
      element = do_QueryInterface(parent);
    }
    *_retval = visible;
    return NS_OK;
  }

 private:
  ~PageGeometryService() = default;

  static nsresult ViewportSize(nsIDocument* aDocument, nsresult (nsIDOMWindow::*aGet)(int32_t*),
                               uint32_t* aResult) {
    if (!aResult) return NS_ERROR_INVALID_POINTER;
    nsCOMPtr<nsPIDOMWindow> window;
    nsresult rv = ViewportOf(aDocument, getter_AddRefs(window));
    if (NS_FAILED(rv)) return rv;
    // The window reports a signed size and the service an unsigned one. A negative size becomes 0
    // instead of wrapping to a huge number: -5 gives 0, 800 gives 800.
    int32_t size = 0;
    rv = (window.get()->*aGet)(&size);
    if (NS_FAILED(rv)) return rv;
    *aResult = size > 0 ? uint32_t(size) : 0;
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(PageGeometryService, nsIPageGeometryService)

constexpr nsCID kPageGeometryServiceCID = NS_PAGEGEOMETRYSERVICE_CID;

}  // namespace
}  // namespace vemto::standin

VEMTO_BUILTIN_CLASS(vemto::standin::kPageGeometryServiceCID, NS_PAGEGEOMETRYSERVICE_CONTRACTID,
                    vemto::MakeEachTime<vemto::standin::PageGeometryService>);

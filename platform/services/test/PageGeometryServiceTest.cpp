// The page geometry service answers from the page's own objects (the host
// model here): canvases' surfaces, the viewport of a document's window, and
// what inline styles hide.
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIPageGeometryService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/ServiceFixture.h"

namespace {

using vemto::test::Element;

// A string literal cannot be a template argument, so the contract ID gets a named array with
// static storage that the fixture alias can take.
constexpr char kGeometryContract[] = NS_PAGEGEOMETRYSERVICE_CONTRACTID;
using PageGeometryServiceTest =
    vemto::test::ServiceFixture<nsIPageGeometryService, kGeometryContract>;

TEST_F(PageGeometryServiceTest, CanvasPixelsComeFromItsSurface) {
  RefPtr<Element> canvas = new Element("canvas");
  int32_t width = 0, height = 0, stride = 0;
  bool opaque = true;
  uint8_t* data = nullptr;
  nsCOMPtr<nsISupports> surface;
  // No surface is attached to the canvas yet, and the service has to report that as an error.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED,
            mService->CanvasGetDataSourceSurface(canvas, &width, &height, &stride, &opaque, &data,
                                                 getter_AddRefs(surface)));
  // The stride of 16 exceeds the 12 bytes that three four-byte pixels need, so a stride computed
  // from the width would fail below.
  canvas->surface = new vemto::test::CanvasSurface(3, 2, 16, 0x80FF0000);
  canvas->surface->opaque = false;
  ASSERT_EQ(NS_OK, mService->CanvasGetDataSourceSurface(canvas, &width, &height, &stride, &opaque,
                                                        &data, getter_AddRefs(surface)));
  EXPECT_EQ(3, width);
  EXPECT_EQ(2, height);
  EXPECT_EQ(16, stride);
  EXPECT_FALSE(opaque);
  // The pointer must be the surface's own buffer, not a copy, so it is usable only while that
  // surface keeps its bytes in place.
  EXPECT_EQ(canvas->surface->bytes.data(), data);
  EXPECT_EQ(static_cast<nsICanvasSurface*>(canvas->surface), surface.get());
}

TEST_F(PageGeometryServiceTest, TheViewportIsTheDocumentsWindows) {
  RefPtr<vemto::test::Window> window = new vemto::test::Window();
  window->ShowScripts();
  window->innerScreenX = 30;
  window->innerScreenY = -5;
  window->innerWidth = 640;
  window->innerHeight = -1;
  nsIDocument* document = window->document;
  int32_t x = 0, y = 0;
  // Height starts at 7 so that the zero expected below must have been written by the service.
  uint32_t width = 0, height = 7;
  ASSERT_EQ(NS_OK, mService->GetDocumentOriginX(document, &x));
  ASSERT_EQ(NS_OK, mService->GetDocumentOriginY(document, &y));
  ASSERT_EQ(NS_OK, mService->GetDocumentWidth(document, &width));
  ASSERT_EQ(NS_OK, mService->GetDocumentHeight(document, &height));
  EXPECT_EQ(30, x);
  EXPECT_EQ(-5, y);
  EXPECT_EQ(640u, width);
  // The inner height of -1 has to be clamped to 0; a plain conversion to uint32_t would give
  // 4294967295.
  EXPECT_EQ(0u, height);

  // This document is created without a window, so there is no viewport to measure.
  RefPtr<vemto::test::Document> unshown = new vemto::test::Document();
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mService->GetDocumentWidth(unshown, &width));
}

TEST_F(PageGeometryServiceTest, InlineStylesHideARectangle) {
  RefPtr<Element> outer = new Element("div"), box = new Element("div");
  box->parent = outer;
  // A null styled element means no inline style is set; otherwise one property goes on the box
  // itself or on its parent.
  struct Case {
    const char* name;
    Element* styled;
    const char* property;
    const char* value;
    uint32_t width;
    bool visible;
  };
  const Case cases[] = {
      {"shown", nullptr, nullptr, nullptr, 10, true},
      {"empty", nullptr, nullptr, nullptr, 0, false},
      {"hidden", box, "visibility", "hidden", 10, false},
      {"parent not displayed", outer, "display", "none", 10, false},
      {"parent visible", outer, "visibility", "visible", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both elements are shared by all the cases, so a style left from the previous one would
    // affect the next result.
    outer->style->values.clear();
    box->style->values.clear();
    if (c.styled) c.styled->style->values[c.property] = c.value;
    // Starting from the opposite of the expected answer makes the check fail if the service
    // returns NS_OK without writing the result.
    bool visible = !c.visible;
    ASSERT_EQ(NS_OK, mService->IsRectVisible(box, 0, 0, c.width, 10, 0xFF000000, &visible));
    EXPECT_EQ(c.visible, visible);
  }
}

}  // namespace

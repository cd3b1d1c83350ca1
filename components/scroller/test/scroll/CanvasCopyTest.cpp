// Canvas pictures copied for the frame buffers: padded canvas rows, the
// orientation of the display, the size across the scroll axis, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "geometry/Conversions.h"
#include "scroll/CanvasCopy.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"

namespace {

using namespace vemto::scroller;

// Feeds small hand-made pixel arrays to CopyCanvas and checks the surface and cross size it hands
// back. Each test wraps a vector of 32-bit words in a CanvasPixels, which only points at them, so
// the vector has to outlive the call. Results are read back through At, and refusals are
// recognised by the status together with the captured log text.
class CanvasCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
  }
  void TearDown() override {
    // Reverse of SetUp: the capture goes while the core is still up.
    mCapture.reset();
    vemto::core::Shutdown();
  }
  const ChromaUtils& Xbgr() { return *ChromaUtils::create(kChromaXBGR32); }
  // Steps by the surface's own stride in bytes, so padding after a row is skipped.
  static uint32_t At(const ChromaSurface& s, uint32_t x, uint32_t y) {
    uint32_t word;
    memcpy(&word, s.data + size_t(y) * s.stride + x * 4, 4);
    return word;
  }

  std::unique_ptr<vemto::testing::LogCapture> mCapture;
};

TEST_F(CanvasCopyTest, PaddedRowsAreReadAtTheCanvasStride) {
  // 3 x 2 pixels in rows of 5 words; the padding must not show up.
  const uint32_t P = 0xDEADBEEF;
  std::vector<uint32_t> rows = {0xFF000001, 0xFF000002, 0xFF000003, P, P,
                                0xFF000004, 0xFF000005, 0xFF000006, P, P};
  CanvasPixels canvas{reinterpret_cast<uint8_t*>(rows.data()), 3, 2, 20, true};
  // At 90 degrees the 3 x 2 picture becomes 2 x 3, turned counter-clockwise: its top right pixel,
  // 3, lands top left and its bottom left, 4, lands bottom right. The cross size stays 2, the
  // canvas height, as the scroll is horizontal on the page.
  struct Case {
    uint16_t rotation;
    uint32_t width, height, crossSize;
    uint32_t topLeft, bottomRight;
  } cases[] = {
      {0, 3, 2, 2, 0xFF000001, 0xFF000006},
      {180, 3, 2, 2, 0xFF000006, 0xFF000001},
      {90, 2, 3, 2, 0xFF000003, 0xFF000004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    OwnedSurface copy;
    uint32_t cross = 0;
    ASSERT_EQ(NS_OK,
              CopyCanvas(canvas, Xbgr(), {1920, 1080, c.rotation}, kRightToLeft, 0, copy, cross));
    EXPECT_EQ(c.width, copy->width);
    EXPECT_EQ(c.height, copy->height);
    EXPECT_EQ(32u, copy->stride);
    EXPECT_EQ(c.crossSize, cross);
    EXPECT_EQ(c.topLeft, At(*copy, 0, 0));
    EXPECT_EQ(c.bottomRight, At(*copy, c.width - 1, c.height - 1));
    // A copy stepping by 3 x 4 = 12 bytes instead of 20 would start its second row on a padding
    // word.
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) EXPECT_NE(P, At(*copy, x, y));
  }
}

TEST_F(CanvasCopyTest, CrossSizeIsKeptWithinTheDisplay) {
  // Two rows of 4000 words, 16000 bytes each, wider than either display side.
  std::vector<uint32_t> rows(size_t(4000) * 2, 0xFF000000);
  OwnedSurface copy;
  uint32_t cross = 0;
  // Vertical scroll: the width across, at most the display's width.
  CanvasPixels wide{reinterpret_cast<uint8_t*>(rows.data()), 4000, 2, 16000, true};
  ASSERT_EQ(NS_OK, CopyCanvas(wide, Xbgr(), {1920, 1080, 0}, kBottomToTop, 0, copy, cross));
  EXPECT_EQ(1920u, cross);
  // Turned by 90 degrees the page's width is the display's height.
  ASSERT_EQ(NS_OK, CopyCanvas(wide, Xbgr(), {1920, 1080, 90}, kBottomToTop, 0, copy, cross));
  EXPECT_EQ(1080u, cross);
}

TEST_F(CanvasCopyTest, EmptyOrGarbledCanvasesAreRefused) {
  std::vector<uint32_t> rows(16, 0xFF000000);
  OwnedSurface copy;
  uint32_t cross = 0;
  // The pointer is valid; the zero width alone causes the refusal.
  CanvasPixels empty{reinterpret_cast<uint8_t*>(rows.data()), 0, 2, 0, true};
  EXPECT_EQ(NS_ERROR_FAILURE, CopyCanvas(empty, Xbgr(), {1920, 1080, 0}, 0, 0, copy, cross));
  EXPECT_EQ(1u, mCapture->Count("debug",
                                "'NS_ENSURE_TRUE(size.width > 0 && size.width < "
                                "std::numeric_limits<int32_t>::max()) failed'"));
  CanvasPixels tight{reinterpret_cast<uint8_t*>(rows.data()), 4, 2, 8, true};  // stride < 4 x 4
  EXPECT_EQ(NS_ERROR_FAILURE, CopyCanvas(tight, Xbgr(), {1920, 1080, 0}, 0, 0, copy, cross));
  EXPECT_EQ(1u, mCapture->Count("scroller", "fromRowBuffer failed"));
  // Both refused calls shared this surface, and neither left a picture in it.
  EXPECT_FALSE(copy);
}

}  // namespace

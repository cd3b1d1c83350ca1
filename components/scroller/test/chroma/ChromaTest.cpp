// Pictures a few pixels wide through both pixel formats: rotations,
// transparency over the background colour, row padding, YUV rows, refusals.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "chroma/ChromaFormats.h"
#include "chroma/ChromaUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"

namespace {

using vemto::scroller::ChromaSurface;
using vemto::scroller::ChromaUtils;
using Words = std::vector<uint32_t>;

constexpr uint32_t A = 0xFF0000A1, B = 0xFF0000B2, C = 0xFF0000C3;
constexpr uint32_t D = 0xFF0000D4, E = 0xFF0000E5, F = 0xFF0000F6;
constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kBackground = 0xFF336699;

class ChromaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
  }
  void TearDown() override {
    mCapture.reset();
    vemto::core::Shutdown();
  }

  ChromaUtils& Xbgr() { return *ChromaUtils::create(vemto::scroller::kChromaXBGR32); }
  ChromaUtils& Yuv() { return *ChromaUtils::create(vemto::scroller::kChromaYUV422); }

  // A surface over `words`, `width` pixels of `strideWords` words per row.
  static ChromaSurface Over(Words& words, uint32_t width, uint32_t height, uint32_t strideWords) {
    return {reinterpret_cast<uint8_t*>(words.data()), width, height, strideWords * 4};
  }
  static const uint8_t* Rows(const Words& words) {
    return reinterpret_cast<const uint8_t*>(words.data());
  }

  std::unique_ptr<vemto::testing::LogCapture> mCapture;
};

TEST_F(ChromaTest, RotationsTurnThePictureAndTransparencyShowsTheBackground) {
  // The picture is 3 x 2:  A B C / D E F; turned by 90 or 270 it is 2 x 3.
  const Words picture = {A, B, C, D, E, F};
  struct Case {
    uint16_t rotation;
    uint32_t width, height;
    Words expected;
  } cases[] = {
      {0, 3, 2, {A, B, C, D, E, F}},
      {90, 2, 3, {C, F, B, E, A, D}},
      {180, 3, 2, {F, E, D, C, B, A}},
      {270, 2, 3, {D, A, E, B, F, C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Words out(6, 0x12345678);
    ASSERT_EQ(NS_OK,
              Xbgr().fromRowBuffer(Rows(picture), 3, 2, Over(out, c.width, c.height, c.width), true,
                                   kBackground, c.rotation));
    EXPECT_EQ(c.expected, out);

    // The same picture with B and E fully transparent, not opaque: exactly
    // the background word there, every opaque pixel as it was.
    Words holed = {A, kClear, C, D, kClear, F};
    Words expected = c.expected;
    for (uint32_t& word : expected)
      if (word == B || word == E) word = kBackground;
    ASSERT_EQ(NS_OK, Xbgr().fromRowBuffer(Rows(holed), 3, 2, Over(out, c.width, c.height, c.width),
                                          false, kBackground, c.rotation));
    EXPECT_EQ(expected, out);
  }
  // An opaque picture leaves transparent pixels as they are.
  Words holed = {A, kClear, C, D, kClear, F}, out(6);
  ASSERT_EQ(NS_OK,
            Xbgr().fromRowBuffer(Rows(holed), 3, 2, Over(out, 3, 2, 3), true, kBackground, 0));
  EXPECT_EQ(holed, out);
}

// What pixman itself makes of `picture` turned by `rotation` degrees into
// `dest` from its word `first` on: each destination pixel centre mapped back
// into the source, nearest sample.
Words PixmanTurned(Words picture, uint32_t width, uint32_t height, uint32_t rowWords,
                   uint16_t rotation, uint32_t destWords, Words dest, size_t first) {
  const bool turned = rotation != 180;
  const uint32_t destWidth = turned ? height : width, destHeight = turned ? width : height;
  const pixman_fixed_t one = pixman_fixed_1, w = pixman_int_to_fixed(int(width)),
                       h = pixman_int_to_fixed(int(height));
  pixman_transform_t transform;
  if (rotation == 90) transform = {{{0, -one, w}, {one, 0, 0}, {0, 0, one}}};
  if (rotation == 180) transform = {{{-one, 0, w}, {0, -one, h}, {0, 0, one}}};
  if (rotation == 270) transform = {{{0, one, 0}, {-one, 0, h}, {0, 0, one}}};
  pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8b8g8r8, int(width), int(height),
                                                    picture.data(), int(rowWords * 4));
  pixman_image_set_transform(source, &transform);
  pixman_image_t* target = pixman_image_create_bits(
      PIXMAN_a8b8g8r8, int(destWidth), int(destHeight), dest.data() + first, int(destWords * 4));
  pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, int(destWidth),
                           int(destHeight));
  pixman_image_unref(source);
  pixman_image_unref(target);
  return dest;
}

TEST_F(ChromaTest, TurnedPicturesEqualPixmansOwnTurnAtOddSizes) {
  // Source rows carry 3 words of padding and destination rows at least 5,
  // all filled with a marker that must come through untouched. The sizes
  // reach every edge of the turn in blocks of 4 x 4 words and bands of 16
  // rows: none at all, one block and a column left, a band with a row left,
  // two bands with a block, three columns and a row left, and whole blocks
  // only. Each is made twice: with rows of any length, and with rows of whole
  // 64-byte lines whose first word lies `lineOffset` words into a line, which
  // moves where the bands start.
  constexpr uint32_t kMarker = 0x5A5A5A5A;
  struct Case {
    uint32_t width, height, lineOffset;
  } cases[] = {{1, 1, 0},    {7, 3, 1},   {5, 4, 4},     {33, 17, 8},
               {67, 37, 12}, {67, 37, 8}, {2880, 224, 4}};
  for (const Case& c : cases) {
    const uint32_t rowWords = c.width + 3;
    Words picture(size_t(rowWords) * c.height, kMarker);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        picture[size_t(y) * rowWords + x] = (y * 2654435761u) ^ (x * 40503u) ^ (x << 24);
    for (uint16_t rotation : {90, 180, 270}) {
      for (bool wholeLines : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << rotation
                                        << (wholeLines ? " in whole lines" : ""));
        const bool turned = rotation != 180;
        const uint32_t destWidth = turned ? c.height : c.width;
        const uint32_t destHeight = turned ? c.width : c.height;
        const uint32_t destWords = wholeLines ? (destWidth + 5 + 15) & ~15u : destWidth + 5;
        Words out(size_t(destWords) * destHeight + 32, kMarker);
        size_t first = 0;
        if (wholeLines) {
          while (reinterpret_cast<uintptr_t>(out.data() + first) % 64 != 0) ++first;
          first += c.lineOffset;
        }
        const Words expected =
            PixmanTurned(picture, c.width, c.height, rowWords, rotation, destWords, out, first);
        const ChromaSurface dest{reinterpret_cast<uint8_t*>(out.data() + first), destWidth,
                                 destHeight, destWords * 4};
        ASSERT_EQ(NS_OK, Xbgr().fromRowBuffer(Rows(picture), c.width, c.height, dest, true, 0,
                                              rotation, rowWords * 4));
        auto differ = std::mismatch(expected.begin(), expected.end(), out.begin());
        EXPECT_TRUE(differ.first == expected.end())
            << "first difference at word " << differ.first - expected.begin();
      }
    }
  }
}

TEST_F(ChromaTest, RowsKeepTheirPaddingAndStridesRoundToThirtyTwoBytes) {
  for (auto [width, stride] : {std::pair{1u, 32u}, {8u, 32u}, {9u, 64u}, {2880u, 11520u}})
    EXPECT_EQ(stride, Xbgr().stride(width)) << width;
  EXPECT_EQ(4u, Xbgr().bytesPerPixel());
  EXPECT_EQ(11520u * 224, Xbgr().size(11520, 224));

  const Words picture = {A, B, C, D, E, F};
  Words out(16, 0xABABABAB);  // two rows of 8 words: 3 of picture, 5 of padding
  ASSERT_EQ(NS_OK, Xbgr().fromRowBuffer(Rows(picture), 3, 2, Over(out, 3, 2, 8), true, 0, 0));
  Words expected(16, 0xABABABAB);
  std::copy(picture.begin(), picture.begin() + 3, expected.begin());
  std::copy(picture.begin() + 3, picture.end(), expected.begin() + 8);
  EXPECT_EQ(expected, out);
}

TEST_F(ChromaTest, FillAndBlitWorkOnRectangles) {
  Words surface(4 * 3, 0);
  ChromaSurface s = Over(surface, 4, 3, 4);
  ASSERT_EQ(NS_OK, Xbgr().fill(s, {1, 1, 2, 2}, kBackground));
  const uint32_t G = kBackground;
  EXPECT_EQ((Words{0, 0, 0, 0, 0, G, G, 0, 0, G, G, 0}), surface);

  Words picture = {A, B, C, D, E, F};
  ASSERT_EQ(NS_OK, Xbgr().blt(Over(picture, 3, 2, 3), s, 1, 0, {0, 1, 2, 2}));
  EXPECT_EQ((Words{0, 0, 0, 0, B, C, G, 0, E, F, G, 0}), surface);
}

TEST_F(ChromaTest, RefusalsLeaveTheDestinationAlone) {
  EXPECT_EQ(nullptr, ChromaUtils::create(2));
  const Words picture = {A, B};
  Words out(2, 7);
  EXPECT_EQ(NS_ERROR_FAILURE,
            Xbgr().fromRowBuffer(Rows(picture), 2, 1, Over(out, 2, 1, 2), true, 0, 45));
  EXPECT_EQ((Words{7, 7}), out);
  EXPECT_EQ(1u, mCapture->Count("scroller.chroma", "invalid screenRotation"));

  EXPECT_EQ(NS_ERROR_UNEXPECTED,
            Xbgr().fromRowBuffer(nullptr, 2, 1, Over(out, 2, 1, 2), true, 0, 0));
  EXPECT_EQ(1u, mCapture->Count("debug", "'NS_ENSURE_TRUE(src) failed'"));
  EXPECT_EQ(NS_ERROR_UNEXPECTED,
            Xbgr().fromRowBuffer(Rows(picture), 2, 1, ChromaSurface{nullptr, 2, 1, 8}, true, 0, 0));
  EXPECT_EQ(1u, mCapture->Count("debug", "'NS_ENSURE_TRUE(dest.data) failed'"));
}

TEST_F(ChromaTest, YuvRowsPairPixelsAndAverageTheirChroma) {
  EXPECT_EQ(6u, Yuv().alignWidth(5));
  EXPECT_EQ(64u, Yuv().stride(6));
  EXPECT_EQ(2u, Yuv().bytesPerPixel());

  auto white = vemto::scroller::ToYCbCr(0xFFFFFFFF);
  EXPECT_EQ((std::vector<int>{255, 128, 128}), (std::vector<int>{white.y, white.cb, white.cr}));
  auto red = vemto::scroller::ToYCbCr(0xFFFF0000), blue = vemto::scroller::ToYCbCr(0xFF0000FF);
  EXPECT_EQ((std::vector<int>{76, 84, 255}), (std::vector<int>{red.y, red.cb, red.cr}));
  EXPECT_EQ((std::vector<int>{29, 255, 107}), (std::vector<int>{blue.y, blue.cb, blue.cr}));

  // Three pixels into a wider row: the odd last pixel pairs with itself.
  const Words picture = {0xFFFF0000, 0xFF0000FF, 0xFFFFFFFF};
  std::vector<uint8_t> out(64, 0xEE);
  ChromaSurface dest{out.data(), 4, 1, 64};
  ASSERT_EQ(NS_OK, Yuv().fromRowBuffer(Rows(picture), 3, 1, dest, true, 0, 0));
  const std::vector<uint8_t> expected = {
      76, (84 + 255) / 2, 29, (255 + 107) / 2, 255, 128, 255, 128, 0xEE};
  EXPECT_EQ(expected, std::vector<uint8_t>(out.begin(), out.begin() + 9));

  // Turned pictures are converted as turned: the same rows as the 32-bit
  // kind's turned picture converted unturned.
  const Words square = {0xFFFF0000, 0xFF0000FF, 0xFFFFFFFF, 0xFF00FF00, 0xFF123456, 0xFF000000};
  for (uint16_t rotation : {90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const bool turned = rotation != 180;
    const uint32_t w = turned ? 2 : 3, h = turned ? 3 : 2;
    Words words(6, 0);
    ASSERT_EQ(NS_OK,
              Xbgr().fromRowBuffer(Rows(square), 3, 2, Over(words, w, h, w), true, 0, rotation));
    std::vector<uint8_t> viaWords(3 * 64, 0), direct(3 * 64, 0);
    ASSERT_EQ(NS_OK,
              Yuv().fromRowBuffer(Rows(words), w, h, {viaWords.data(), w, h, 64}, true, 0, 0));
    ASSERT_EQ(NS_OK, Yuv().fromRowBuffer(Rows(square), 3, 2, {direct.data(), w, h, 64}, true, 0,
                                         rotation));
    EXPECT_EQ(viaWords, direct);
  }

  // A fill writes Y Cb Y Cr per pair of pixels.
  std::vector<uint8_t> filled(64, 0);
  ASSERT_EQ(NS_OK, Yuv().fill({filled.data(), 4, 1, 64}, {0, 0, 4, 1}, 0xFFFFFFFF));
  EXPECT_EQ((std::vector<uint8_t>{255, 128, 255, 128, 255, 128, 255, 128, 0}),
            std::vector<uint8_t>(filled.begin(), filled.begin() + 9));
}

// Runs only where pixman's machine-specific code is switched off (its own
// CTest entry), since pixman then has no blit at all.
class ChromaRefusedBlitTest : public ChromaTest {};

TEST_F(ChromaRefusedBlitTest, ARefusedBlitIsReported) {
  if (!getenv("PIXMAN_DISABLE")) GTEST_SKIP() << "runs under PIXMAN_DISABLE (own CTest entry)";
  const Words picture = {A, B};
  Words out(2, 7);
  EXPECT_EQ(NS_ERROR_FAILURE,
            Xbgr().fromRowBuffer(Rows(picture), 2, 1, Over(out, 2, 1, 2), true, 0, 0));
  EXPECT_EQ(1u, mCapture->Count("scroller.chroma", "pixman_blt failed"));
  EXPECT_EQ(NS_ERROR_FAILURE, Xbgr().blt(Over(const_cast<Words&>(picture), 2, 1, 2),
                                         Over(out, 2, 1, 2), 0, 0, {0, 0, 2, 1}));
  EXPECT_EQ(2u, mCapture->Count("scroller.chroma", "pixman_blt failed"));

  // The YUV kind copies row by row instead.
  std::vector<uint8_t> from = {1, 2, 3, 4, 5, 6, 7, 8}, to(8, 0);
  ASSERT_EQ(NS_OK, Yuv().blt({from.data(), 4, 1, 8}, {to.data(), 4, 1, 8}, 2, 0, {0, 0, 2, 1}));
  EXPECT_EQ((std::vector<uint8_t>{5, 6, 7, 8, 0, 0, 0, 0}), to);
}

}  // namespace

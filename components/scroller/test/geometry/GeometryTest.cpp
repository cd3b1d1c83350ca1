// Display facts from the display-output stand-in, the primary screen and
// the display-area preferences; rectangles, directions and speeds in the
// display's native orientation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "chroma/ChromaUtils.h"
#include "geometry/Conversions.h"
#include "geometry/DisplayFacts.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIScreenManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/DisplaySetup.h"
#include "vemto/LogCapture.h"
#include "vemto/TemporaryProfile.h"

namespace {

using namespace vemto::scroller;
using vemto::testing::Display;
using vemto::testing::SetArea;

// A whole rectangle as one value, so that a single EXPECT_EQ compares all four numbers; the fields
// stand in the order of getOverscan's arguments.
struct Area {
  uint32_t left, top, width, height;
  bool operator==(const Area&) const = default;
};
// GoogleTest uses this operator to print a mismatch in readable form, for example 100,50
// 1820x1030.
std::ostream& operator<<(std::ostream& out, const Area& a) {
  return out << a.left << "," << a.top << " " << a.width << "x" << a.height;
}

// The display facts live outside the fixture and outlast a test, so they are dropped before and
// after each one. Without that, a test could see the display an earlier one had set up.
class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("scroller-geometry"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    ResetDisplayFactsForTesting();
  }
  // Undoes SetUp in reverse order, so the facts are dropped while the core is still running and
  // the profile goes last.
  void TearDown() override {
    ResetDisplayFactsForTesting();
    mCapture.reset();
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // A failing call is recorded without ending the test, and the area starts from zeros, so no
  // uninitialised number is ever compared.
  static Area Overscan() {
    Area a{};
    EXPECT_EQ(NS_OK, getOverscan(a.left, a.top, a.width, a.height));
    return a;
  }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
};

TEST_F(GeometryTest, DisplayAreaIsTurnedToNativeOrientationAndClipped) {
  // The area is given as the viewer sees the turned screen. A zero width or height means the rest
  // of it: at 90 degrees the screen is 1080x1920, so 100,50 leaves 980x1870. In native orientation
  // that is x = 50, y = 1080 - 980 - 100 = 0, with the sides swapped to 1870x980. At 180 degrees
  // both corners are counted from the far edge: 1920 - 200 - 100 = 1620 and 1080 - 100 - 50 = 930.
  struct Case {
    uint32_t rotationCode;
    int left, top, width, height;
    Area expected;
    uint16_t rotation;
  } cases[] = {
      {0, 100, 50, 0, 0, {100, 50, 1820, 1030}, 0},
      {3, 100, 50, 0, 0, {50, 0, 1870, 980}, 90},  // code 3 is 90 degrees
      {2, 100, 50, 200, 100, {1620, 930, 200, 100}, 180},
      {1, 100, 50, 200, 100, {1920 - 100 - 50, 100, 100, 200}, 270},  // code 1 is 270
      {0, 5000, 50, 10, 10, {0, 0, 0, 0}, 0},                         // off the display
      {0, -10, -10, 20, 20, {0, 0, 10, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rotationCode << " " << c.left);
    // The first reading of the display is kept, so without this reset every row would be checked
    // against the first row's rotation.
    ResetDisplayFactsForTesting();
    Display(1920, 1080, 60, c.rotationCode);
    SetArea(c.left, c.top, c.width, c.height);
    uint32_t width = 0, height = 0;
    // Rotation starts at 1, which no row expects, so an output that is never written shows up even
    // in the rows for 0 degrees.
    uint16_t refresh = 0, rotation = 1;
    ASSERT_EQ(NS_OK, getDisplayMode(width, height, refresh, rotation));
    EXPECT_EQ(1920u, width);
    EXPECT_EQ(1080u, height);
    EXPECT_EQ(60, refresh);
    EXPECT_EQ(c.rotation, rotation);
    EXPECT_EQ(c.expected, Overscan());
  }
}

// No reset happens between the steps: the kept display mode must not freeze the area along with
// it.
TEST_F(GeometryTest, AChangedPreferenceIsReadAgain) {
  Display(1920, 1080, 60, 0);
  SetArea(0, 0, 0, 0);
  EXPECT_EQ((Area{0, 0, 1920, 1080}), Overscan());
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.player.display.width", 800));
  // The height preference is still 0 and goes on meaning the full 1080 lines.
  EXPECT_EQ((Area{0, 0, 800, 1080}), Overscan());
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.player.display.left", 1500));
  // The width preference is still 800, but only 1920 - 1500 = 420 columns remain to the right of
  // the new left edge.
  EXPECT_EQ((Area{1500, 0, 420, 1080}), Overscan());
}

TEST_F(GeometryTest, AFailedFirstReadingStays) {
  // Each row breaks one source of the facts and names the logger and line that must report it. The
  // lambdas capture nothing, which lets them convert to the plain function pointer.
  struct Case {
    const char* name;
    void (*arrange)();
    const char* logger;
    const char* line;
  } cases[] = {
      {"no refresh rate", [] { Display(1920, 1080, 0, 0); }, "scroller",
       "display mode 1920x1080 has no refresh rate"},
      {"no output", [] {}, "debug", "'NS_ENSURE_SUCCESS(rv, PR_FAILURE) failed'"},
      {"no screen manager",
       [] {
         Display(1920, 1080, 60, 0);
         vemto::SetClassUnavailable(NS_SCREENMANAGER_CID);
       },
       "debug", "'NS_ENSURE_SUCCESS(rv, PR_FAILURE) failed'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDisplayFactsForTesting();
    // Removes the display left by the previous row. The row without an output arranges nothing and
    // relies on this.
    std::remove(vemto::DeviceStandInFile("display").c_str());
    SetArea(0, 0, 0, 0);
    mCapture->Clear();
    c.arrange();
    uint32_t width = 0, height = 0;
    uint16_t refresh = 0, rotation = 0;
    EXPECT_EQ(NS_ERROR_FAILURE, getDisplayMode(width, height, refresh, rotation));
    EXPECT_EQ(1u, mCapture->Count(c.logger, c.line));
    // Both causes of failure are lifted before the second call, so a repeated failure can come
    // only from the kept outcome. The screen manager must also be available again for later rows
    // and tests.
    vemto::SetClassUnavailable(NS_SCREENMANAGER_CID, false);
    Display(1920, 1080, 60, 0);  // too late: the first outcome is kept
    EXPECT_EQ(NS_ERROR_FAILURE, getDisplayMode(width, height, refresh, rotation));
  }
}

TEST_F(GeometryTest, RectanglesAndDirectionsTurnWithTheScreen) {
  const Rect page{10, 20, 300, 40};
  // Width and height passed in are the native 1920x1080 in each row. At 90 degrees the page's y of
  // 20 becomes x, and y is 1080 - 300 - 10 = 770. The index into directions is the direction on
  // the page and the value is the native one; the rows for 90 and 270 undo each other, as 0 turns
  // to 3 and 3 back to 0.
  struct Case {
    uint16_t rotation;
    Rect converted;
    uint16_t directions[4];
  } cases[] = {
      {0, {10, 20, 300, 40}, {0, 1, 2, 3}},
      {90, {20, 1080 - 300 - 10, 40, 300}, {3, 2, 0, 1}},
      {180, {1920 - 300 - 10, 1080 - 40 - 20, 300, 40}, {1, 0, 3, 2}},
      {270, {1920 - 40 - 20, 10, 40, 300}, {2, 3, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Rect r = ConvertRect(page, c.rotation, 1920, 1080);
    EXPECT_EQ(c.converted.x, r.x);
    EXPECT_EQ(c.converted.y, r.y);
    EXPECT_EQ(c.converted.width, r.width);
    EXPECT_EQ(c.converted.height, r.height);
    for (uint16_t d = 0; d < 4; ++d)
      EXPECT_EQ(c.directions[d], NativeDirection(d, c.rotation)) << d;
  }
}

TEST_F(GeometryTest, SpeedIsRoundedPerTickAndSignedByNativeDirection) {
  const ChromaUtils& xbgr = *ChromaUtils::create(kChromaXBGR32);
  const ChromaUtils& yuv = *ChromaUtils::create(kChromaYUV422);
  // At 60 ticks per second, 100 pixels give 1.67 and round to 2, while 89 give 1.48 and round to
  // 1. The upper limit is exclusive: 1965989 rounds to 32766 and passes, 1965990 rounds to 32767
  // and is refused.
  struct Case {
    uint32_t pixelsPerSecond;
    uint16_t direction;
    const ChromaUtils* chroma;
    nsresult result;
    int16_t step;
  } cases[] = {
      {100, kRightToLeft, &xbgr, NS_OK, 2},
      {180, kRightToLeft, &xbgr, NS_OK, 3},  // the driver makes it 4
      {89, kRightToLeft, &xbgr, NS_OK, 1},
      {30, kRightToLeft, &xbgr, NS_OK, 1},  // one half rounds up
      {29, kRightToLeft, &xbgr, NS_OK, 1},  // raised from 0
      {1, kBottomToTop, &xbgr, NS_OK, 1},
      {1965989, kRightToLeft, &xbgr, NS_OK, 32766},
      {1965990, kRightToLeft, &xbgr, NS_ERROR_FAILURE, 0},
      {180, kLeftToRight, &xbgr, NS_OK, -3},
      {180, kTopToBottom, &xbgr, NS_OK, -3},
      {180, kRightToLeft, &yuv, NS_OK, 4},  // even along a YUV row
      {180, kBottomToTop, &yuv, NS_OK, 3},  // rows need no alignment
      {180, kLeftToRight, &yuv, NS_OK, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixelsPerSecond << " " << c.direction);
    int16_t step = 0;
    EXPECT_EQ(c.result, PixelsPerTick(c.pixelsPerSecond, 60, c.direction, *c.chroma, step));
    EXPECT_EQ(c.step, step);
  }
  // One row of the table goes over the limit, so the check must have been logged exactly once.
  EXPECT_EQ(
      1u,
      mCapture->Count(
          "debug",
          "'NS_ENSURE_TRUE(wantedPixelsPerTick < std::numeric_limits<int16_t>::max()) failed'"));
  // A refresh rate of 0 has no ticks to spread the speed over and must be refused, not divided by.
  int16_t step = 0;
  EXPECT_EQ(NS_ERROR_FAILURE, PixelsPerTick(100, 0, kRightToLeft, xbgr, step));
}

}  // namespace

/*
 * Reads the display mode, the screen rotation and the preferred display area into one static
 * record and answers the getters from it. Both getters go through initStatics, whose call-once
 * does the reading the first time and returns the stored status later. Inside the reading the
 * order matters: size and rotation must be in place before nsOverscanListener::Read, which uses
 * both to turn the area into native coordinates. The listener then stays registered and runs Read
 * again when an area preference changes.
 */
#include "geometry/DisplayFacts.h"

#include <prinit.h>

#include <algorithm>

#include "Log4Sequence.h"
#include "geometry/Conversions.h"
#include "nsCOMPtr.h"
#include "nsIArray.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIScreen.h"
#include "nsIScreenManager.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterDisplayOutput.h"
#include "nsISystemDisplayMode.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"

// The checks of the one-time reading, which answers NSPR statuses.
#define ENSURE_SUCCESS_ONCE(res)                                                      \
  do {                                                                                \
    if (NS_FAILED(res)) {                                                             \
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,     \
                                         "NS_ENSURE_SUCCESS(rv, PR_FAILURE) failed"); \
      return PR_FAILURE;                                                              \
    }                                                                                 \
  } while (0)

namespace vemto::scroller {
namespace {

// The prefix that all four area keys share, so one observer registered on it hears about each of
// them.
constexpr char kAreaBranch[] = "vemto.player.display.";

// Written once under the call-once (the area also by the preference
// observer), read afterwards; all on the main thread.
struct {
  uint32_t width = 0, height = 0;
  uint16_t refreshRate = 0, rotation = 0;
  uint32_t left = 0, top = 0, areaWidth = 0, areaHeight = 0;
} sFacts;
PRCallOnceType sDisplayOnce;

// The sense of a quarter turn is reversed here: the screen's 90 code becomes 270 and its 270 code
// becomes 90, while 180 stays. An unknown code counts as not turned.
uint16_t RotationOfCode(uint32_t code) {
  switch (code) {
    case nsIScreen::ROTATION_90_DEG:
      return 270;
    case nsIScreen::ROTATION_180_DEG:
      return 180;
    case nsIScreen::ROTATION_270_DEG:
      return 90;
    default:
      return 0;
  }
}

// Watches the display-area preferences and reads them again on a change.
class nsOverscanListener final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return Read(); }
  static nsresult Read();

 private:
  ~nsOverscanListener() = default;
};
NS_IMPL_ISUPPORTS(nsOverscanListener, nsIObserver)

nsresult nsOverscanListener::Read() {
  // Fetches all four values again even if only one changed: after a run the fields hold converted
  // native numbers, and a native x can depend on the page's left, top, width or height.
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const char* const keys[] = {"vemto.player.display.left", "vemto.player.display.top",
                              "vemto.player.display.width", "vemto.player.display.height"};
  uint32_t* const fields[] = {&sFacts.left, &sFacts.top, &sFacts.areaWidth, &sFacts.areaHeight};
  for (size_t i = 0; i < 4; ++i) {
    int32_t value = 0;
    rv = prefs->GetIntPref(keys[i], &value);
    NS_ENSURE_SUCCESS(rv, rv);
    *fields[i] = uint32_t(value);
  }
  // On a 1920x1080 display turned by 90 or 270 the page is 1080 wide and 1920 high, so a width
  // preference of 0 stands for 1080.
  const bool turned = sFacts.rotation == 90 || sFacts.rotation == 270;
  // 64 bits, because preferences near the 32-bit limits would overflow in the sums below.
  const int64_t W = sFacts.width, H = sFacts.height;
  // Preferences are signed; a negative offset stays negative here.
  const int64_t l = int32_t(sFacts.left), t = int32_t(sFacts.top);
  // 0 means the whole display, measured along the page's own axes.
  const int64_t w = sFacts.areaWidth ? int64_t(sFacts.areaWidth) : (turned ? H : W);
  const int64_t h = sFacts.areaHeight ? int64_t(sFacts.areaHeight) : (turned ? W : H);
  int64_t x = l, y = t, cw = w, ch = h;
  // The same mapping as ConvertRect, worked in 64 bits. At 90 on 1920x1080, left 100, top 50,
  // width 400 and height 200 give x = 50, y = 1080 - 400 - 100 = 580, 200 wide and 400 high.
  switch (sFacts.rotation) {
    case 180:
      x = W - w - l, y = H - h - t;
      break;
    case 270:
      x = W - h - t, y = l, cw = h, ch = w;
      break;
    case 90:
      x = t, y = H - w - l, cw = h, ch = w;
      break;
    default:
      break;
  }
  // Clipped to the display; nothing left is an empty area.
  const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
  // An area starting at -20 and 100 wide ends at 80, so 80 pixels starting at 0 remain.
  const int64_t x2 = std::min(x + cw, W), y2 = std::min(y + ch, H);
  if (x2 <= x1 || y2 <= y1) {
    // In the stored result a zero size means that nothing of the area lies on the display, unlike
    // the 0 of the preferences.
    sFacts.left = sFacts.top = sFacts.areaWidth = sFacts.areaHeight = 0;
  } else {
    sFacts.left = uint32_t(x1);
    sFacts.top = uint32_t(y1);
    sFacts.areaWidth = uint32_t(x2 - x1);
    sFacts.areaHeight = uint32_t(y2 - y1);
  }
  return NS_OK;
}

// Runs under PR_CallOnce. The fields are filled as the answers arrive, so a failure can leave some
// of them set; the getters do not hand those out, because initStatics then keeps failing.
PRStatus sDisplayOnceFun() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID, &rv);
  ENSURE_SUCCESS_ONCE(rv);
  nsCOMPtr<nsIArray> adapters;
  rv =
      system->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterDisplayOutput), getter_AddRefs(adapters));
  ENSURE_SUCCESS_ONCE(rv);
  NS_ENSURE_TRUE(adapters, PR_FAILURE);
  nsCOMPtr<nsISystemAdapterDisplayOutput> output;
  rv = adapters->QueryElementAt(0, NS_GET_IID(nsISystemAdapterDisplayOutput),
                                getter_AddRefs(output));
  ENSURE_SUCCESS_ONCE(rv);
  nsCOMPtr<nsISystemDisplayMode> mode;
  rv = output->GetCurrentMode(getter_AddRefs(mode));
  ENSURE_SUCCESS_ONCE(rv);
  NS_ENSURE_TRUE(mode, PR_FAILURE);
  ENSURE_SUCCESS_ONCE(mode->GetWidth(&sFacts.width));
  ENSURE_SUCCESS_ONCE(mode->GetHeight(&sFacts.height));
  ENSURE_SUCCESS_ONCE(mode->GetRefreshRate(&sFacts.refreshRate));
  // Speeds and cycles are worked out per refresh: a mode without a rate
  // would divide by zero.
  if (sFacts.refreshRate == 0) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("scroller");
    LOG4_ERROR(logger, "display mode %ux%u has no refresh rate", sFacts.width, sFacts.height);
    return PR_FAILURE;
  }

  nsCOMPtr<nsIScreenManager> screens = do_GetService(NS_SCREENMANAGER_CONTRACTID, &rv);
  ENSURE_SUCCESS_ONCE(rv);
  nsCOMPtr<nsIScreen> screen;
  rv = screens->GetPrimaryScreen(getter_AddRefs(screen));
  ENSURE_SUCCESS_ONCE(rv);
  NS_ENSURE_TRUE(screen, PR_FAILURE);
  uint32_t code = 0;
  ENSURE_SUCCESS_ONCE(screen->GetRotation(&code));
  sFacts.rotation = RotationOfCode(code);

  nsCOMPtr<nsIObserver> listener = new nsOverscanListener();
  // Comes before the registration: if a preference cannot be read, the whole reading fails and no
  // observer is left behind.
  ENSURE_SUCCESS_ONCE(nsOverscanListener::Read());
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  ENSURE_SUCCESS_ONCE(rv);
  // Held strongly: the preference service keeps the one listener alive.
  ENSURE_SUCCESS_ONCE(prefs->AddObserver(kAreaBranch, listener, false));
  return PR_SUCCESS;
}

}  // namespace

nsresult initStatics() {
  PRStatus status = PR_CallOnce(&sDisplayOnce, sDisplayOnceFun);
  NS_ENSURE_TRUE(status == PR_SUCCESS, NS_ERROR_FAILURE);
  return NS_OK;
}

// The outputs are written only after initStatics succeeds; on failure the caller's variables keep
// their values.
nsresult getDisplayMode(uint32_t& width, uint32_t& height, uint16_t& refreshRate,
                        uint16_t& rotation) {
  nsresult rv = initStatics();
  NS_ENSURE_SUCCESS(rv, rv);
  width = sFacts.width;
  height = sFacts.height;
  refreshRate = sFacts.refreshRate;
  rotation = sFacts.rotation;
  return NS_OK;
}

nsresult getOverscan(uint32_t& left, uint32_t& top, uint32_t& width, uint32_t& height) {
  nsresult rv = initStatics();
  NS_ENSURE_SUCCESS(rv, rv);
  left = sFacts.left;
  top = sFacts.top;
  width = sFacts.areaWidth;
  height = sFacts.areaHeight;
  return NS_OK;
}

void ResetDisplayFactsForTesting() {
  // A fresh call-once state is what makes the next initStatics run the reading again.
  sDisplayOnce = PRCallOnceType();
  sFacts = {};
}

}  // namespace vemto::scroller

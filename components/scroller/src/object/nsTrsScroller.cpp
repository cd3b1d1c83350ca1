#include "object/nsTrsScroller.h"

#include "Log4Sequence.h"
#include "geometry/Conversions.h"
#include "geometry/DisplayFacts.h"
#include "imx6/nsTrsScrollerDriver.h"
#include "vemto/ClassInfo.h"

using vemto::scroller::nsTrsScrollerDriver;
using vemto::scroller::nsTrsScrollerDriverBase;
using vemto::scroller::ScrollControl;

namespace {

constexpr char kFirstArgument[] = "First argument must implement TrsScrollerListener";
constexpr char kSecondArgument[] = "Second argument must implement TrsScrollerErrorListener";
constexpr char kThirdArgument[] = "Third argument must implement DOMHtmlElement";
constexpr char kFourthArgument[] = "Fourth argument must be a direction constant";
// Speeds below 60 are accepted all the same: pages use them.
constexpr char kFifthArgument[] = "Fifth argument must be an int greater or equals than 60";

// Raises `aMessage` in the calling script and answers aStatus.
nsresult Refuse(JSContext* aContext, const char* aMessage, nsresult aStatus) {
  SetPendingException(aContext, aMessage, aStatus);
  return aStatus;
}

// The kinds of the five constructor arguments; NS_OK or the first refusal.
nsresult CheckArgumentKinds(JSContext* aContext, const JS::CallArgs& aArgs) {
  if (aArgs.length() != 5) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "NS_ENSURE_TRUE(args.length() == 5) failed");
    return Refuse(aContext, "Must have 5 arguments", NS_ERROR_INVALID_ARG);
  }
  const char* const objectMessages[] = {kFirstArgument, kSecondArgument, kThirdArgument};
  for (unsigned i = 0; i < 3; ++i) {
    if (!aArgs[i].isObject()) return Refuse(aContext, objectMessages[i], NS_ERROR_INVALID_ARG);
  }
  if (!aArgs[3].isInt32()) return Refuse(aContext, kFourthArgument, NS_ERROR_INVALID_ARG);
  if (!aArgs[4].isInt32()) return Refuse(aContext, kFifthArgument, NS_ERROR_INVALID_ARG);
  return NS_OK;
}

// Opens and locks the device; when another scroller holds it and has
// ended, that one gives it up first.
nsresult TakeDevice(nsTrsScrollerDriverBase& aDriver, nsILog4Logger* aLogger) {
  nsresult rv = aDriver.create();
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(aLogger, "lock driver");
  rv = aDriver.lock();
  if (NS_FAILED(rv)) {
    LOG4_DEBUG(aLogger, "locked failed : try to unlock a maybe free");
    if (!ScrollControl::TakeEndedScrollersDevice()) return rv;
    rv = aDriver.lock();
    if (NS_FAILED(rv)) return rv;
  }
  LOG4_DEBUG(aLogger, "locked done");
  LOG4_DEBUG(aLogger, "configure chroma");
  rv = aDriver.configureChroma();
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(aLogger, "configure chroma done");
  return NS_OK;
}

}  // namespace

NS_IMPL_CLASSINFO(nsTrsScroller, "TrsScroller", nsIClassInfo::THREADSAFE | nsIClassInfo::DOM_OBJECT,
                  NS_TRSSCROLLER_CID, nsITrsScroller)

NS_IMPL_ADDREF(nsTrsScroller)
NS_IMPL_RELEASE(nsTrsScroller)

NS_INTERFACE_MAP_BEGIN(nsTrsScroller)
NS_INTERFACE_MAP_ENTRY(nsITrsScroller)
NS_INTERFACE_MAP_ENTRY(nsIJSNativeInitializer)
NS_INTERFACE_MAP_ENTRY(nsISupportsWeakReference)
NS_INTERFACE_MAP_ENTRY_CLASSINFO(nsTrsScroller)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsITrsScroller)
NS_INTERFACE_MAP_END

nsTrsScroller::nsTrsScroller() = default;

nsTrsScroller::~nsTrsScroller() { Destroy(); }

NS_IMETHODIMP nsTrsScroller::Initialize(nsISupports* /*aOwner*/, JSContext* aContext,
                                        JSObject* /*aObject*/, const JS::CallArgs& aArgs) {
  mLogger = vemto::logservice::GetLogger("scroller");
  nsresult rv = CheckArgumentKinds(aContext, aArgs);
  if (NS_FAILED(rv)) return rv;

  // The temporary driver closes the device on every failure below.
  auto driver = std::make_unique<nsTrsScrollerDriver>();
  rv = TakeDevice(*driver, mLogger);
  if (NS_FAILED(rv)) return rv;

  if (aArgs[3].toInt32() < 0 || aArgs[3].toInt32() >= 4) {
    return Refuse(aContext, kFourthArgument, NS_ERROR_INVALID_ARG);
  }
  mDirection = uint16_t(aArgs[3].toInt32());

  uint32_t width = 0, height = 0;
  uint16_t refreshRate = 0, rotation = 0;
  rv = vemto::scroller::getDisplayMode(width, height, refreshRate, rotation);
  if (NS_FAILED(rv)) return rv;
  mConvertedDirection = vemto::scroller::NativeDirection(mDirection, rotation);
  const int32_t speed = aArgs[4].toInt32();
  if (speed <= 0 ||
      NS_FAILED(vemto::scroller::PixelsPerTick(uint32_t(speed), refreshRate, mConvertedDirection,
                                               *driver->chroma(), mPixelsPerTick))) {
    return Refuse(aContext, kFifthArgument, NS_ERROR_INVALID_ARG);
  }
  // The page side (listeners, element, window, load group, refresh
  // observers) comes next; until then no scroller is made.
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsTrsScroller::SetCanvasBuffer(nsIDOMHTMLCanvasElement* /*aCanvas*/) {
  LOG4_ENSURE_TRUE_TEXT_(mControl && mControl->Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsTrsScroller::SetCanvasBufferAsync(nsIDOMHTMLCanvasElement* /*aCanvas*/,
                                                  nsITrsScrollerCallbackCanvas* /*aCallback*/) {
  LOG4_ENSURE_TRUE_TEXT_(mControl && mControl->Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsTrsScroller::Start() {
  LOG4_ENSURE_TRUE_TEXT_(mControl && mControl->Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsTrsScroller::Resume() {
  if (mControl) mControl->Resume();
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::Pause() {
  if (mControl) mControl->Pause();
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::Destroy() {
  if (mLogger) LOG4_DEBUG(mLogger, "destroy");
  if (mControl) mControl->Destroy();
  return NS_OK;
}

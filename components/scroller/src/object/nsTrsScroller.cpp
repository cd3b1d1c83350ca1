/*
 * Carries one scroll from the checks on the constructor's arguments to the release of the device.
 * Initialize opens and configures a driver, then hands it to a ScrollControl, through which this
 * object reaches the device from then on. A canvas passes through GetCanvasBuffer and
 * CopyCanvasBuffer and becomes the control's next picture, which must be there before Start is
 * called. Start sizes the element, places the picture and registers for refreshes; at a refresh
 * the element's place, the display area and the visibility are compared with the last known ones,
 * and a difference goes to the control. Destroy undoes all this and may run more than once.
 */
#include "object/nsTrsScroller.h"

#include <string>
#include <utility>

#include "Log4Sequence.h"
#include "geometry/DisplayFacts.h"
#include "geometry/PageGeometry.h"
#include "imx6/nsTrsScrollerDriver.h"
#include "nsIDOMCSSStyleDeclaration.h"
#include "nsIDOMDocument.h"
#include "nsIDOMHTMLCanvasElement.h"
#include "nsIDOMWindow.h"
#include "nsIDocument.h"
#include "nsIEventTarget.h"
#include "nsIPageGeometryService.h"
#include "nsIScriptConnection.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "object/nsTrsScrollerRequest.h"
#include "prinrval.h"
#include "vemto/ClassInfo.h"
#include "vemto/Clock.h"
#include "vemto/ScriptConnection.h"

using vemto::scroller::CanvasPixels;
using vemto::scroller::nsTrsScrollerDriver;
using vemto::scroller::nsTrsScrollerDriverBase;
using vemto::scroller::Rect;
using vemto::scroller::ScrollControl;

namespace {

// Each of the five texts serves twice: when CheckArgumentKinds finds the wrong kind of value, and
// later when the object cannot be wrapped or the number is out of range.
constexpr char kFirstArgument[] = "First argument must implement TrsScrollerListener";
constexpr char kSecondArgument[] = "Second argument must implement TrsScrollerErrorListener";
constexpr char kThirdArgument[] = "Third argument must implement DOMHtmlElement";
constexpr char kFourthArgument[] = "Fourth argument must be a direction constant";
// Speeds below 60 are accepted all the same: pages use them.
constexpr char kFifthArgument[] = "Fifth argument must be an int greater or equals than 60";
constexpr nsCID kScriptConnectionCID = NS_SCRIPTCONNECTION_CID;

int Elapsed(PRIntervalTime aStart) {
  // PRIntervalTime is unsigned, so the difference stays right even if the counter wraps once
  // between the two readings.
  return int(PR_IntervalToMilliseconds(vemto::clock::IntervalNow() - aStart));
}

// Raises `aMessage` in the calling script and answers aStatus.
nsresult Refuse(JSContext* aContext, const char* aMessage, nsresult aStatus) {
  SetPendingException(aContext, aMessage, aStatus);
  return aStatus;
}

// The kinds of the five constructor arguments; NS_OK or the first refusal.
nsresult CheckArgumentKinds(JSContext* aContext, const JS::CallArgs& aArgs) {
  // An exact count makes the fixed indexes 0 to 4 valid here and in the later steps, which do not
  // look at the length again.
  if (aArgs.length() != 5) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "NS_ENSURE_TRUE(args.length() == 5) failed");
    return Refuse(aContext, "Must have 5 arguments", NS_ERROR_INVALID_ARG);
  }
  const char* const objectMessages[] = {kFirstArgument, kSecondArgument, kThirdArgument};
  for (unsigned i = 0; i < 3; ++i) {
    // TakeScriptObjects calls toObject() on these three without a test of its own, so it relies on
    // this one.
    if (!aArgs[i].isObject()) return Refuse(aContext, objectMessages[i], NS_ERROR_INVALID_ARG);
  }
  // A fractional number such as 2.5 is no int32 and is refused here. The range is not looked at
  // yet: 7 passes as a direction at this point and is refused in Initialize.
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
    // When no ended scroller gives the device up, the error of the first attempt is answered.
    // Otherwise there is one more attempt, and its own error counts.
    if (!ScrollControl::TakeEndedScrollersDevice()) return rv;
    rv = aDriver.lock();
    if (NS_FAILED(rv)) return rv;
  }
  LOG4_DEBUG(aLogger, "locked done");
  LOG4_DEBUG(aLogger, "configure chroma");
  // Must succeed before Initialize goes on, which dereferences the driver's chroma() to work out
  // the speed.
  rv = aDriver.configureChroma();
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(aLogger, "configure chroma done");
  return NS_OK;
}

// The display area of the preferences, in native orientation.
nsresult GetArea(Rect& aArea) {
  uint32_t left = 0, top = 0;
  // Width and height are written straight into aArea, x and y after success. The callers therefore
  // pass a local Rect and use it once the call has succeeded.
  nsresult rv = vemto::scroller::getOverscan(left, top, aArea.width, aArea.height);
  if (NS_FAILED(rv)) return rv;
  aArea.x = int32_t(left);
  aArea.y = int32_t(top);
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

// Runs after a failed Initialize too, with some members never set, which is why Destroy tests the
// logger, the request and the control before using them.
nsTrsScroller::~nsTrsScroller() { Destroy(); }

NS_IMETHODIMP nsTrsScroller::Initialize(nsISupports* aOwner, JSContext* aContext,
                                        JSObject* /*aObject*/, const JS::CallArgs& aArgs) {
  // Comes first because the steps below, and Destroy after a failure, log through it.
  mLogger = vemto::logservice::GetLogger("scroller");
  const PRIntervalTime start = vemto::clock::IntervalNow();
  // Done before the device is touched: TakeDevice can make an ended scroller give the device up,
  // which a call with wrong arguments should not cause.
  nsresult rv = CheckArgumentKinds(aContext, aArgs);
  if (NS_FAILED(rv)) return rv;

  // The temporary driver closes the device on every failure below.
  auto driver = std::make_unique<nsTrsScrollerDriver>();
  rv = TakeDevice(*driver, mLogger);
  if (NS_FAILED(rv)) return rv;

  // Sets mParent, without which GetParent below would fail.
  rv = TakeScriptObjects(aContext, aArgs);
  if (NS_FAILED(rv)) return rv;

  // Directions 0 to 3 pass. The test is on the signed value, because the cast below would turn -1
  // into 65535.
  if (aArgs[3].toInt32() < 0 || aArgs[3].toInt32() >= 4) {
    return Refuse(aContext, kFourthArgument, NS_ERROR_INVALID_ARG);
  }
  mDirection = uint16_t(aArgs[3].toInt32());

  uint32_t width = 0, height = 0;
  uint16_t refreshRate = 0, rotation = 0;
  rv = vemto::scroller::getDisplayMode(width, height, refreshRate, rotation);
  if (NS_FAILED(rv)) return rv;
  // Two directions are kept. mDirection is the page's own and decides how canvases are copied and
  // which side of the element is sized; the converted one allows for the display's rotation and
  // goes to the driver and the control.
  mConvertedDirection = vemto::scroller::NativeDirection(mDirection, rotation);
  const int32_t speed = aArgs[4].toInt32();
  // Zero and negative speeds are stopped before the cast, which would turn -1 into 4294967295. A
  // speed that PixelsPerTick cannot turn into a step for this refresh rate gets the same message.
  if (speed <= 0 ||
      NS_FAILED(vemto::scroller::PixelsPerTick(uint32_t(speed), refreshRate, mConvertedDirection,
                                               *driver->chroma(), mPixelsPerTick))) {
    return Refuse(aContext, kFifthArgument, NS_ERROR_INVALID_ARG);
  }

  nsCOMPtr<nsIDOMWindow> window = do_QueryInterface(aOwner);
  NS_ENSURE_TRUE(window, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIDOMHTMLElement> element;
  rv = GetParent(getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;
  // The colour is read once, here. The driver's configuration, the control, the canvas copies and
  // the visibility test all use this stored value.
  rv = vemto::scroller::FillColour(element, mBackgroundColor);
  if (NS_FAILED(rv)) return rv;

  LOG4_DEBUG(mLogger, "configure");
  // mPixelsPerCycle and mSurface are results of this call. Both go into the control's setup below,
  // and the size in mSurface is also the largest destination Start accepts.
  rv = driver->configure(mBackgroundColor, mPixelsPerTick, mPixelsPerCycle, mConvertedDirection,
                         mSurface, uint16_t(width), uint16_t(height), refreshRate);
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(mLogger, "configure done");

  // If Launch fails after this, the request stays in the load group until Destroy, which the
  // destructor calls, takes it out.
  rv = JoinPage(window);
  if (NS_FAILED(rv)) return rv;

  // The control's notices run on the main thread while the control lives;
  // they reach this object only while it is there.
  nsCOMPtr<nsIWeakReference> self = do_GetWeakReference(static_cast<nsITrsScroller*>(this));
  // A strong reference in the notices would close a ring, since this object owns the control and
  // the control holds the notices; neither would then be freed. The cast back is sound because the
  // weak reference was made from this very object.
  auto tell = [self](bool ended) {
    nsCOMPtr<nsITrsScroller> scroller = do_QueryReferent(self);
    if (scroller) static_cast<nsTrsScroller*>(scroller.get())->TellListener(ended);
  };
  mControl = std::make_shared<ScrollControl>(
      ScrollControl::Notices{[tell] { tell(true); }, [tell] { tell(false); }});
  ScrollControl::Setup setup;
  setup.surface = mSurface;
  setup.pixelsPerCycle = mPixelsPerCycle;
  setup.convertedDirection = mConvertedDirection;
  setup.backgroundColor = mBackgroundColor;
  // Ownership of the driver passes to the control here, so `driver` is empty afterwards and must
  // not be used below this line.
  rv = mControl->Launch(std::move(driver), setup);
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(mLogger, "Initialize take %d ms", Elapsed(start));
  return NS_OK;
}

nsresult nsTrsScroller::TakeScriptObjects(JSContext* aContext, const JS::CallArgs& aArgs) {
  // Without a script engine the connection answers no wraps: every
  // argument is then refused as not what it must be.
  nsresult rv = NS_OK;
  nsCOMPtr<nsIScriptConnection> connection = do_GetService(kScriptConnectionCID, &rv);
  auto wrap = [&](unsigned index, const nsIID& iid, void** result) {
    // A missing connection gives the service's own error or, if it reported none,
    // NS_ERROR_NO_INTERFACE, so the caller never takes it for success.
    if (!connection) return NS_FAILED(rv) ? rv : NS_ERROR_NO_INTERFACE;
    nsresult wrapped = connection->WrapJS(aContext, aArgs[index].toObject(), iid, result);
    // A wrap that reports success but leaves no object counts as a failure. After this method
    // succeeds, the listeners are therefore set until Destroy clears them.
    return NS_SUCCEEDED(wrapped) && !*result ? NS_ERROR_FAILURE : wrapped;
  };
  nsresult wrapped = wrap(0, NS_GET_IID(nsITrsScrollerListener), getter_AddRefs(mListener));
  if (NS_FAILED(wrapped)) return Refuse(aContext, kFirstArgument, wrapped);
  wrapped = wrap(1, NS_GET_IID(nsITrsScrollerErrorListener), getter_AddRefs(mErrorListener));
  if (NS_FAILED(wrapped)) return Refuse(aContext, kSecondArgument, wrapped);
  nsCOMPtr<nsIDOMHTMLElement> element;
  wrapped = wrap(2, NS_GET_IID(nsIDOMHTMLElement), getter_AddRefs(element));
  if (NS_FAILED(wrapped)) return Refuse(aContext, kThirdArgument, wrapped);
  // The element is held weakly, so the scroller does not keep it alive. Once it is gone, GetParent
  // answers NS_ERROR_NOT_AVAILABLE and the refresh checks do nothing more than give up.
  mParent = do_GetWeakReference(element, &rv);
  return rv;
}

nsresult nsTrsScroller::JoinPage(nsISupports* aOwner) {
  nsCOMPtr<nsPIDOMWindow> window = do_QueryInterface(aOwner);
  nsCOMPtr<nsIDocument> doc;
  if (window) window->GetExtantDocument(getter_AddRefs(doc));
  NS_ENSURE_TRUE(doc, NS_ERROR_UNEXPECTED);
  doc->GetDocumentLoadGroup(getter_AddRefs(mLoadGroup));
  NS_ENSURE_TRUE(mLoadGroup, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIWeakReference> self = do_GetWeakReference(static_cast<nsITrsScroller*>(this));
  // The request gets a weak reference as well, so that the load group, by holding the request,
  // does not hold the scroller.
  mRequest = new nsTrsScrollerRequest(self);
  NS_ENSURE_TRUE(mRequest, NS_ERROR_UNEXPECTED);
  nsresult rv = mLoadGroup->AddRequest(mRequest, nullptr);
  if (NS_FAILED(rv)) return rv;

  // The refreshes of the element's document and of every document it sits in.
  for (nsCOMPtr<nsIDocument> current = doc; current;) {
    nsCOMPtr<nsIPresShell> presShell;
    current->GetShell(getter_AddRefs(presShell));
    NS_ENSURE_TRUE(presShell, NS_ERROR_UNEXPECTED);
    mPresShells.push_back(presShell);
    nsCOMPtr<nsIDocument> parent;
    current->GetParentDocument(getter_AddRefs(parent));
    current = parent;
  }
  return NS_OK;
}

// True implies that the control exists, so code behind this test uses mControl without a null
// check. Destroy does not reset mControl, so after it the answer is the control's own.
bool nsTrsScroller::Ready() const { return mControl && mControl->Ready(); }

// The caller receives a strong reference, which keeps the element alive while it is measured or
// styled.
nsresult nsTrsScroller::GetParent(nsIDOMHTMLElement** aElement) {
  nsCOMPtr<nsIDOMHTMLElement> element = do_QueryReferent(mParent);
  NS_ENSURE_TRUE(element, NS_ERROR_NOT_AVAILABLE);
  element.forget(aElement);
  return NS_OK;
}

nsresult nsTrsScroller::GetCanvasBuffer(nsIDOMHTMLCanvasElement* aCanvas,
                                        nsCOMPtr<nsISupports>& aSurface, CanvasPixels& aPixels) {
  const PRIntervalTime start = vemto::clock::IntervalNow();
  if (!NS_IsMainThread()) {
    LOG4_ERROR(mLogger, "Forbidden outside the main thread");
    return NS_ERROR_FAILURE;
  }
  LOG4_ENSURE_TRUE_TEXT_(Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPageGeometryService> service = do_GetService(NS_PAGEGEOMETRYSERVICE_CONTRACTID, &rv);
  CanvasPixels pixels;
  uint8_t* data = nullptr;
  nsCOMPtr<nsISupports> surface;
  if (service) {
    rv = service->CanvasGetDataSourceSurface(aCanvas, &pixels.width, &pixels.height, &pixels.stride,
                                             &pixels.opaque, &data, getter_AddRefs(surface));
  }
  if (!service || NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "CanvasGetDataSourceSurface failed");
    return NS_ERROR_FAILURE;
  }
  // Both sides must be at least 2 pixels: 2x2 passes, 1x100 is refused.
  if (pixels.width < 2 || pixels.height < 2) {
    LOG4_ERROR(mLogger, "CanvasGetDataSourceSurface failed => invalid size %dx%d", pixels.width,
               pixels.height);
    return NS_ERROR_FAILURE;
  }
  pixels.data = data;
  // The caller's variables are written after the last check, so a failure leaves them as they
  // were.
  aPixels = pixels;
  aSurface = std::move(surface);
  LOG4_DEBUG(mLogger, "_GetCanvasBuffer take %d ms", Elapsed(start));
  return NS_OK;
}

nsresult nsTrsScroller::CopyCanvasBuffer(const CanvasPixels& aPixels) {
  const PRIntervalTime start = vemto::clock::IntervalNow();
  LOG4_ENSURE_TRUE_TEXT_(Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  vemto::scroller::Display display;
  uint16_t refreshRate = 0;
  nsresult rv =
      vemto::scroller::getDisplayMode(display.width, display.height, refreshRate, display.rotation);
  if (NS_FAILED(rv)) return rv;
  // The converted picture owns its memory, so the canvas's surface is no longer needed once
  // CopyCanvas returns.
  vemto::scroller::OwnedSurface copy;
  uint32_t crossSize = 0;
  // Takes the page's direction together with the display's rotation, not the converted direction,
  // in which the rotation is already counted.
  rv = vemto::scroller::CopyCanvas(aPixels, *mControl->Chroma(), display, mDirection,
                                   mBackgroundColor, copy, crossSize);
  if (NS_FAILED(rv)) return rv;
  // Stored before the picture is handed over. Start looks for a picture first and reads this size
  // afterwards, so it cannot find the first picture with the size still 0.
  mCrossSize = crossSize;
  mControl->SetNextPicture(std::move(copy));
  LOG4_DEBUG(mLogger, "_CopyCanvasBuffer take %d ms", Elapsed(start));
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::SetCanvasBuffer(nsIDOMHTMLCanvasElement* aCanvas) {
  nsCOMPtr<nsISupports> surface;
  CanvasPixels pixels;
  nsresult rv = GetCanvasBuffer(aCanvas, surface, pixels);
  NS_ENSURE_SUCCESS(rv, rv);
  // The local `surface` lives until this call returns, and so keeps the pixels valid for the whole
  // copy.
  return CopyCanvasBuffer(pixels);
}

// Reads the canvas at once on the main thread and leaves the costly conversion to the pool. NS_OK
// means that the copy was queued; its outcome reaches the page later, as OnBufferSet on the
// callback or OnError on the error listener.
NS_IMETHODIMP nsTrsScroller::SetCanvasBufferAsync(nsIDOMHTMLCanvasElement* aCanvas,
                                                  nsITrsScrollerCallbackCanvas* aCallback) {
  const PRIntervalTime start = vemto::clock::IntervalNow();
  LOG4_ENSURE_TRUE_TEXT_(Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> surface;
  CanvasPixels pixels;
  nsresult rv = GetCanvasBuffer(aCanvas, surface, pixels);
  if (NS_FAILED(rv)) {
    // A failed read or dispatch is both told to the error listener and answered to the caller.
    PostError();
    return rv;
  }
  nsCOMPtr<nsIEventTarget> threadPool = do_GetService(NS_VEMTOTHREADPOOL_CONTRACTID);
  NS_ENSURE_TRUE(threadPool, NS_ERROR_UNEXPECTED);
  // This strong reference keeps the scroller alive while the task waits in the pool, even if the
  // page drops it meanwhile.
  RefPtr<nsTrsScroller> self = this;
  nsCOMPtr<nsITrsScrollerCallbackCanvas> callback = aCallback;
  // The task captures `surface` though it never reads it, because `pixels` holds a bare pointer
  // into its data. The lambda is mutable so that it can let go of its captures as it runs.
  nsCOMPtr<nsIRunnable> task = NS_NewRunnableFunction(
      "nsTrsScroller::SetCanvasBufferAsync", [self, surface, pixels, callback]() mutable {
        nsresult copied = NS_ERROR_FAILURE;
        if (NS_IsMainThread()) {
          LOG4_ERROR(self->mLogger, "Forbidden in main thread");
        } else {
          copied = self->CopyCanvasBuffer(pixels);
        }
        // The pixels are not read after the copy, so the task's hold on them ends here and not
        // when the task itself is freed.
        surface = nullptr;
        // The page hears of it on the main thread, where the scroller and
        // the callback are let go of too: they move into the notice, and
        // out of it as it runs, since this thread may hold the notice's
        // last reference after it has run.
        nsCOMPtr<nsILog4Logger> logger = self->mLogger;
        nsresult told = NS_DispatchToMainThread(NS_NewRunnableFunction(
            "nsTrsScroller::OnBufferSet",
            [self = std::move(self), callback = std::move(callback), copied]() mutable {
              RefPtr<nsTrsScroller> scroller = std::move(self);
              nsCOMPtr<nsITrsScrollerCallbackCanvas> told = std::move(callback);
              // A null callback is allowed: success then goes unreported, while a failure still
              // reaches the error listener.
              if (NS_FAILED(copied)) {
                scroller->TellListener(false);
              } else if (told) {
                told->OnBufferSet();
              }
            }));
        // Uses the logger taken beforehand, because `self` has been moved into the notice and is
        // empty by now.
        if (NS_FAILED(told)) LOG4_ERROR(logger, "unable to dispatch the copy's outcome");
      });
  rv = threadPool->Dispatch(task, 0);
  if (NS_FAILED(rv)) {
    PostError();
    return rv;
  }
  LOG4_DEBUG(mLogger, "SetCanvasBufferAsync take %d ms", Elapsed(start));
  return NS_OK;
}

void nsTrsScroller::PostError() {
  if (NS_IsMainThread()) {
    TellListener(false);
    return;
  }
  // Script listeners are called on the main thread only.
  nsCOMPtr<nsIWeakReference> self = do_GetWeakReference(static_cast<nsITrsScroller*>(this));
  // The notice carries a weak reference, so a scroller freed before it runs is not called; the
  // error is then dropped.
  NS_DispatchToMainThread(NS_NewRunnableFunction("nsTrsScroller::OnError", [self] {
    nsCOMPtr<nsITrsScroller> scroller = do_QueryReferent(self);
    if (scroller) static_cast<nsTrsScroller*>(scroller.get())->TellListener(false);
  }));
}

void nsTrsScroller::TellListener(bool aEnded) {
  if (aEnded) {
    // The local copy keeps the listener alive during the call: the script may call Destroy from
    // within OnEnded, which clears mListener. After Destroy both members are null and nothing is
    // told.
    if (nsCOMPtr<nsITrsScrollerListener> listener = mListener) listener->OnEnded();
  } else if (nsCOMPtr<nsITrsScrollerErrorListener> listener = mErrorListener) {
    listener->OnError();
  }
}

nsresult nsTrsScroller::CalculateConverted(const Rect& aDest, Rect& aConverted) {
  uint32_t width = 0, height = 0;
  uint16_t refreshRate = 0, rotation = 0;
  // The mode is asked for at each call and not kept from Initialize, so the conversion uses the
  // rotation and size of the moment.
  nsresult rv = vemto::scroller::getDisplayMode(width, height, refreshRate, rotation);
  if (NS_FAILED(rv)) return rv;
  aConverted = vemto::scroller::ConvertRect(aDest, rotation, width, height);
  return NS_OK;
}

// Tells the device where the picture goes; with aStart the next picture
// is handed to the control thread as well.
nsresult nsTrsScroller::SetDestination(const Rect& aConverted, bool aStart) {
  // The casts make a negative position look huge in the log: x = -1 is printed as 4294967295.
  LOG4_DEBUG(mLogger, "SetDest x=%u, y=%u, w=%u, h=%u", uint32_t(aConverted.x),
             uint32_t(aConverted.y), aConverted.width, aConverted.height);
  Rect area;
  nsresult rv = GetArea(area);
  if (NS_FAILED(rv)) return rv;
  mArea = area;
  // mControl is used without a test, so callers have to check Ready() first, as Start and
  // CheckDest do.
  rv = aStart ? mControl->Start(aConverted, area) : mControl->MoveDestination(aConverted, area);
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(mLogger, "setDest done");
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::Start(JSContext* aContext) {
  const PRIntervalTime start = vemto::clock::IntervalNow();
  LOG4_DEBUG(mLogger, "Start");
  LOG4_ENSURE_TRUE_TEXT_(Ready(), "mDriver.isLocked() && mDriver.getChroma()",
                         NS_ERROR_NOT_INITIALIZED);
  // Without a picture there is also no measured size to give the element, so the script gets an
  // exception before the page is changed.
  if (!mControl->HasNextPicture()) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "NS_ENSURE_TRUE(mNextBuffer) failed");
    return Refuse(aContext, "No buffer", NS_ERROR_FAILURE);
  }
  nsCOMPtr<nsIDOMHTMLElement> element;
  nsresult rv = GetParent(getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;

  // The element is made to measure the picture across the scroll axis.
  nsCOMPtr<nsIDOMCSSStyleDeclaration> style;
  rv = element->GetStyle(getter_AddRefs(style));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(style, NS_ERROR_UNEXPECTED);
  nsAutoString size;
  // With a measured size of 120, "120px" becomes the element's height for a horizontal scroll and
  // its width for a vertical one. The page's direction decides, since styles know nothing of the
  // display's rotation.
  size.AppendInt(mCrossSize.load());
  size.AppendLiteral("px");
  rv = style->SetProperty(vemto::scroller::IsHorizontal(mDirection) ? u"height"_ns : u"width"_ns,
                          size, u""_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMDocument> domDocument;
  rv = element->GetOwnerDocument(getter_AddRefs(domDocument));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDocument> document = do_QueryInterface(domDocument);
  NS_ENSURE_TRUE(document, NS_ERROR_UNEXPECTED);
  // Brings the layout up to date with the size just set; otherwise getDest below could measure the
  // element at its old size.
  document->FlushPendingNotifications(nsIDocument::FLUSH_INTERRUPTIBLE_LAYOUT);

  // The flag keeps a second Start from registering the same observer again. Destroy clears it when
  // it removes the observers.
  if (!mObserving) {
    mObserving = true;
    for (const auto& presShell : mPresShells) {
      presShell->AddRefreshObserver(this, nsIDocument::FLUSH_LAYOUT);
    }
  }

  Rect dest, converted;
  rv = vemto::scroller::getDest(dest, element);
  if (NS_FAILED(rv)) return rv;
  // Remembered so that the next refresh finds no difference and sends nothing for an element that
  // has not moved.
  mDest = dest;
  LOG4_DEBUG(mLogger, "setDest driver");
  bool visible = false;
  rv = vemto::scroller::getVisibility(visible, element, dest, mBackgroundColor);
  if (NS_FAILED(rv)) return rv;
  rv = CalculateConverted(dest, converted);
  if (NS_FAILED(rv)) return rv;
  // Compared after the conversion, because mSurface belongs to the device's own orientation. An
  // equal size is accepted: with a surface 128 high, 128 passes and 129 is refused.
  if (converted.height > mSurface.height) {
    LOG4_DEBUG(mLogger, "invalid dest height %d (> %d)", int(converted.height),
               int(mSurface.height));
    return NS_ERROR_FAILURE;
  }
  if (converted.width > mSurface.width) {
    LOG4_DEBUG(mLogger, "invalid dest width %d (> %d)", int(converted.width), int(mSurface.width));
    return NS_ERROR_FAILURE;
  }
  // The visibility is passed on before the picture is started, so the control already knows it by
  // then. mVisible follows after success and is what CheckVisibility compares with.
  rv = mControl->SetVisibility(visible);
  if (NS_FAILED(rv)) return rv;
  mVisible = visible;
  rv = SetDestination(converted, true);
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(mLogger, "Start take %d ms", Elapsed(start));
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::Resume() {
  // Without a control there is nothing to resume or, below, to pause; the script still gets NS_OK.
  if (mControl) mControl->Resume();
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::Pause() {
  if (mControl) mControl->Pause();
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::Destroy() {
  if (mLogger) LOG4_DEBUG(mLogger, "destroy");
  // Taken out first: removing the request may release it, and its
  // destructor cancels, which comes back here.
  nsCOMPtr<nsILoadGroup> loadGroup = std::move(mLoadGroup);
  nsCOMPtr<nsIRequest> request = std::move(mRequest);
  // A nested call through the request finds both members already empty and skips this step, so the
  // request is removed once.
  if (loadGroup && request) loadGroup->RemoveRequest(request, nullptr, uint32_t(NS_OK));
  // Closes the device, wakes and joins the control thread, and takes the
  // scroller out of the ended list.
  if (mControl) mControl->Destroy();
  if (mObserving) {
    mObserving = false;
    // Has to come before the list of shells is cleared, as the list is the one record of where the
    // observer was added.
    for (const auto& presShell : mPresShells) {
      bool removed = false;
      presShell->RemoveRefreshObserver(this, nsIDocument::FLUSH_LAYOUT, &removed);
    }
  }
  // A notice still queued for the main thread finds these null and does nothing.
  mListener = nullptr;
  mErrorListener = nullptr;
  mParent = nullptr;
  mPresShells.clear();
  return NS_OK;
}

NS_IMETHODIMP nsTrsScroller::WillRefresh(uint64_t aTime) {
  // The observer sits on several shells when the page is framed, and they may report the same
  // refresh. If two report time 5000, the first does the work and the second returns here.
  if (aTime == mLastRefresh) return NS_OK;
  mLastRefresh = aTime;
  // The order matters: CheckVisibility judges the element by mDest, which CheckDest has just
  // brought up to date.
  CheckDest();
  CheckVisibility();
  return NS_OK;
}

void nsTrsScroller::CheckDest() {
  nsCOMPtr<nsIDOMHTMLElement> element;
  Rect dest, converted;
  nsresult rv = GetParent(getter_AddRefs(element));
  if (NS_SUCCEEDED(rv)) rv = vemto::scroller::getDest(dest, element);
  if (NS_FAILED(rv)) {
    LOG4_WARN(mLogger, "GetDest failed");
    return;
  }
  // The destination is clipped to the display area: a changed area can
  // bring an element that lay off it back (or take it away) without the
  // element moving.
  Rect area;
  if (NS_FAILED(GetArea(area))) {
    LOG4_WARN(mLogger, "getOverscan failed");
    return;
  }
  // An unmoved element in an unchanged area ends here, so an ordinary refresh costs the measuring
  // but no device call.
  if ((dest == mDest && area == mArea) || !Ready()) return;
  mDest = dest;
  rv = CalculateConverted(dest, converted);
  // With false, the destination moves while the picture stays the same; handing over the next one
  // is left to Start.
  if (NS_SUCCEEDED(rv)) rv = SetDestination(converted, false);
  if (NS_FAILED(rv)) LOG4_WARN(mLogger, "setDest failed");
}

void nsTrsScroller::CheckVisibility() {
  nsCOMPtr<nsIDOMHTMLElement> element;
  bool visible = false;
  if (NS_FAILED(GetParent(getter_AddRefs(element))) ||
      NS_FAILED(vemto::scroller::getVisibility(visible, element, mDest, mBackgroundColor)) ||
      visible == mVisible || !Ready()) {
    return;
  }
  // mVisible changes after success alone, so a change that was refused still differs at the next
  // refresh and is tried again.
  if (NS_SUCCEEDED(mControl->SetVisibility(visible))) mVisible = visible;
}

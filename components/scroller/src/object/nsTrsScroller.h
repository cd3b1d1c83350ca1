// The scroller a page script makes with `new TrsScroller(...)`: it checks
// the constructor's arguments, takes the scroller device, converts the
// page's canvases into pictures for its scroll control and keeps the
// device's destination and visibility in step with the page's element.
//
// Threads: script calls, refreshes, Destroy and the listeners on the main
// thread; the asynchronous canvas copy on the shared thread pool; the
// scroll itself on the control's own thread.
#ifndef VEMTO_SCROLLER_NSTRSSCROLLER_H
#define VEMTO_SCROLLER_NSTRSSCROLLER_H

#include <atomic>
#include <memory>
#include <vector>

#include "chroma/ChromaSurface.h"
#include "geometry/Conversions.h"
#include "nsCOMPtr.h"
#include "nsIDOMHTMLElement.h"
#include "nsILoadGroup.h"
#include "nsILog4Logger.h"
#include "nsIPresShell.h"
#include "nsIRefreshObserver.h"
#include "nsITrsScroller.h"
#include "nsWeakReference.h"
#include "scroll/CanvasCopy.h"
#include "scroll/ScrollControl.h"
#include "vemto/ScriptCall.h"

class nsTrsScroller final : public nsITrsScroller,
                            public nsIJSNativeInitializer,
                            public nsSupportsWeakReference,
                            public nsIRefreshObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITRSSCROLLER
  NS_DECL_NSIREFRESHOBSERVER
  NS_IMETHOD Initialize(nsISupports* aOwner, JSContext* aContext, JSObject* aObject,
                        const JS::CallArgs& aArgs) override;

  nsTrsScroller();

 private:
  ~nsTrsScroller();

  // The constructor's steps once the device is taken.
  nsresult TakeScriptObjects(JSContext* aContext, const JS::CallArgs& aArgs);
  nsresult JoinPage(nsISupports* aOwner);
  // The canvas's pixels as the page geometry service hands them out (main
  // thread); `surface` keeps them valid.
  nsresult GetCanvasBuffer(nsIDOMHTMLCanvasElement* aCanvas, nsCOMPtr<nsISupports>& aSurface,
                           vemto::scroller::CanvasPixels& aPixels);
  // Converts the pixels into the next picture (any thread).
  nsresult CopyCanvasBuffer(const vemto::scroller::CanvasPixels& aPixels);
  bool Ready() const;
  nsresult GetParent(nsIDOMHTMLElement** aElement);
  nsresult CalculateConverted(const vemto::scroller::Rect& aDest,
                              vemto::scroller::Rect& aConverted);
  nsresult SetDestination(const vemto::scroller::Rect& aConverted, bool aStart);
  void CheckDest();
  void CheckVisibility();
  // Tells the error listener on the main thread, from any thread.
  void PostError();
  void TellListener(bool aEnded);

  nsCOMPtr<nsILog4Logger> mLogger;
  bool mObserving = false;
  vemto::scroller::Rect mDest;
  // The display area the device's destination was last clipped to.
  vemto::scroller::Rect mArea;
  uint16_t mDirection = 0;
  uint16_t mConvertedDirection = 0;
  bool mVisible = false;
  uint32_t mBackgroundColor = 0;
  int16_t mPixelsPerTick = 0;
  int16_t mPixelsPerCycle = 0;
  // Written by the copy (main or pool thread), read by Start.
  std::atomic<uint32_t> mCrossSize{0};
  vemto::scroller::ChromaSurface mSurface{};
  // Made by Initialize once the device is configured; null before. Its
  // lock guards what it shares with the control thread.
  std::shared_ptr<vemto::scroller::ScrollControl> mControl;
  nsCOMPtr<nsITrsScrollerListener> mListener;
  nsCOMPtr<nsITrsScrollerErrorListener> mErrorListener;
  nsCOMPtr<nsIWeakReference> mParent;
  std::vector<nsCOMPtr<nsIPresShell>> mPresShells;
  uint64_t mLastRefresh = 0;
  nsCOMPtr<nsIRequest> mRequest;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
};

#endif

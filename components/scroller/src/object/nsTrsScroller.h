// The scroller a page script makes with `new TrsScroller(...)`: it checks
// the constructor's arguments, takes the scroller device and hands the
// page's pictures to its scroll control.
#ifndef VEMTO_SCROLLER_NSTRSSCROLLER_H
#define VEMTO_SCROLLER_NSTRSSCROLLER_H

#include <memory>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsITrsScroller.h"
#include "nsWeakReference.h"
#include "scroll/ScrollControl.h"
#include "vemto/ScriptCall.h"

class nsTrsScroller final : public nsITrsScroller,
                            public nsIJSNativeInitializer,
                            public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITRSSCROLLER
  NS_IMETHOD Initialize(nsISupports* aOwner, JSContext* aContext, JSObject* aObject,
                        const JS::CallArgs& aArgs) override;

  nsTrsScroller();

 private:
  ~nsTrsScroller();

  nsCOMPtr<nsILog4Logger> mLogger;
  uint16_t mDirection = 0;
  uint16_t mConvertedDirection = 0;
  int16_t mPixelsPerTick = 0;
  // Made once the device is configured; null before.
  std::shared_ptr<vemto::scroller::ScrollControl> mControl;
};

#endif

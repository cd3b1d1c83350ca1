// Keeps an opened package open while its page loads: a request in the
// page's load group that, when destroyed, unregisters the package, and that
// lets go of the zip reader lock when the page's document has loaded.
#ifndef WIDGETPKG_LOADER_NSWGTHOSTGUARD_H
#define WIDGETPKG_LOADER_NSWGTHOSTGUARD_H

#include "nsCOMPtr.h"
#include "nsIRequest.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"
#include "nsIWebProgressListener.h"
#include "nsIWgtProtocolHandler.h"
#include "nsString.h"
#include "nsWeakReference.h"

class nsWgtHostGuard final : public nsIRequest,
                             public nsIWebProgressListener,
                             public nsITimerCallback,
                             public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSIWEBPROGRESSLISTENER
  NS_DECL_NSITIMERCALLBACK

  nsWgtHostGuard(nsIWgtProtocolHandler* aHandler, const nsACString& aKey)
      : mHandler(aHandler), mKey(aKey) {}

  // Takes the package's zip reader lock; NS_ERROR_FAILURE when it holds it.
  nsresult lockZipReader();
  // Lets the lock go at once (nobody will report the end of the load);
  // NS_ERROR_FAILURE when it does not hold it.
  nsresult unlockZipReader();

 private:
  ~nsWgtHostGuard();

  const nsCOMPtr<nsIWgtProtocolHandler> mHandler;
  bool mLocked = false;
  const nsCString mKey;
  uint32_t mLoadFlags = 0;
  nsCOMPtr<nsITimer> mTimer;
};

#endif

// What keeps a scroller in its page's load group: when the host cancels the
// group's requests (the page is left), the scroller is destroyed with them.
// It holds the scroller weakly.
#ifndef VEMTO_SCROLLER_NSTRSSCROLLERREQUEST_H
#define VEMTO_SCROLLER_NSTRSSCROLLERREQUEST_H

#include "nsCOMPtr.h"
#include "nsIRequest.h"
#include "nsIWeakReference.h"

class nsTrsScrollerRequest final : public nsIRequest {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST

  explicit nsTrsScrollerRequest(nsIWeakReference* aScroller) : mScroller(aScroller) {}

 private:
  ~nsTrsScrollerRequest();

  nsCOMPtr<nsIWeakReference> mScroller;  // null once cancelled
};

#endif

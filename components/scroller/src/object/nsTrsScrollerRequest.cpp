/*
 * Acts as a permanently pending, successful request whose only real work is in Cancel; suspending,
 * resuming and the setters succeed without effect. The destructor also goes through Cancel, and
 * since the first pass empties the weak pointer, a second one does nothing.
 */
#include "object/nsTrsScrollerRequest.h"

#include "nsITrsScroller.h"
#include "nsString.h"
#include "nsWeakReference.h"

NS_IMPL_ISUPPORTS(nsTrsScrollerRequest, nsIRequest)

nsTrsScrollerRequest::~nsTrsScrollerRequest() { Cancel(uint32_t(NS_BINDING_ABORTED)); }

NS_IMETHODIMP nsTrsScrollerRequest::GetName(nsACString& aName) {
  aName.AssignLiteral("about:trsScroller-request");
  return NS_OK;
}

NS_IMETHODIMP nsTrsScrollerRequest::IsPending(bool* _retval) {
  *_retval = true;
  return NS_OK;
}

// Stays NS_OK even after Cancel, which drops the status it is given.
NS_IMETHODIMP nsTrsScrollerRequest::GetStatus(uint32_t* aStatus) {
  *aStatus = uint32_t(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP nsTrsScrollerRequest::Cancel(uint32_t) {
  // Let go first: destroying the scroller takes this request out of the
  // load group, which may release it.
  nsCOMPtr<nsIWeakReference> weak = std::move(mScroller);
  // Null when the scroller is already gone or an earlier call took the pointer.
  nsCOMPtr<nsITrsScroller> scroller = do_QueryReferent(weak);
  if (scroller) scroller->Destroy();
  return NS_OK;
}

NS_IMETHODIMP nsTrsScrollerRequest::Suspend() { return NS_OK; }
NS_IMETHODIMP nsTrsScrollerRequest::Resume() { return NS_OK; }

NS_IMETHODIMP nsTrsScrollerRequest::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  *aLoadGroup = nullptr;
  return NS_OK;
}
NS_IMETHODIMP nsTrsScrollerRequest::SetLoadGroup(nsILoadGroup*) { return NS_OK; }

// Background requests don't delay the page's load event, which this never-finishing one otherwise
// would.
NS_IMETHODIMP nsTrsScrollerRequest::GetLoadFlags(nsLoadFlags* aFlags) {
  *aFlags = LOAD_BACKGROUND;
  return NS_OK;
}
NS_IMETHODIMP nsTrsScrollerRequest::SetLoadFlags(nsLoadFlags) { return NS_OK; }

/*
 * Ties a package's registration and its reader lock to the lifetime of one reference-counted
 * object. The guard sits in the page's load group as a request, so the group's reference keeps the
 * package registered. mLocked records whether a lock is held, and unlockZipReader, OnStateChange
 * and the destructor each consult it, so that one lock is released once.
 */
#include "loader/nsWgtHostGuard.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsILoadGroup.h"
#include "nsIWebProgress.h"
#include "nsThreadUtils.h"

namespace {

// How long a cancelled guard stays: the page that cancelled its load may
// still be reading the package meanwhile.
constexpr uint32_t kCancelGraceMs = 300;

}  // namespace

// Weak references are needed because web progress does not keep its listeners alive; being
// registered there does not prolong the guard's life.
NS_IMPL_ISUPPORTS(nsWgtHostGuard, nsIRequest, nsIWebProgressListener, nsITimerCallback,
                  nsISupportsWeakReference)

nsWgtHostGuard::~nsWgtHostGuard() {
  // A lock still held is given back first, while the key is still registered.
  if (mLocked) mHandler->UnlockZipReader(mKey);
  mHandler->Unregister(mKey);
}

nsresult nsWgtHostGuard::lockZipReader() {
  NS_ENSURE_TRUE(!mLocked, NS_ERROR_FAILURE);
  nsresult rv = mHandler->LockZipReader(mKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // Marked only after the handler has agreed, so a refused lock is never released. A second call
  // while one is held fails and does not nest.
  mLocked = true;
  return NS_OK;
}

nsresult nsWgtHostGuard::unlockZipReader() {
  NS_ENSURE_TRUE(mLocked, NS_ERROR_FAILURE);
  // One unlock per lock: the mark goes with it, so destruction does not
  // unlock again.
  mLocked = false;
  return mHandler->UnlockZipReader(mKey);
}

NS_IMETHODIMP nsWgtHostGuard::GetName(nsACString& aName) {
  aName.AssignLiteral("nsWgtHostGuard");
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::IsPending(bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = true;
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::GetStatus(uint32_t* aStatus) {
  if (!aStatus) return NS_ERROR_NULL_POINTER;
  *aStatus = NS_OK;
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::Cancel(uint32_t) {
  nsresult rv = NS_OK;
  // The status is ignored and nothing is released yet. The timer and the guard refer to each other
  // until Notify runs.
  mTimer = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The armed timer holds the guard until it fires.
  return mTimer->InitWithCallback(this, kCancelGraceMs, nsITimer::TYPE_ONE_SHOT);
}

NS_IMETHODIMP nsWgtHostGuard::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsWgtHostGuard::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsWgtHostGuard::GetLoadGroup(nsILoadGroup**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsWgtHostGuard::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  NS_ENSURE_TRUE(aLoadGroup, NS_ERROR_INVALID_ARG);
  // Joins the group without storing it, which is why GetLoadGroup has nothing to return.
  nsresult rv = aLoadGroup->AddRequest(this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::GetLoadFlags(uint32_t* aFlags) {
  if (!aFlags) return NS_ERROR_NULL_POINTER;
  *aFlags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::SetLoadFlags(uint32_t aFlags) {
  mLoadFlags = aFlags;
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::Notify(nsITimer*) {
  // Breaks the cycle with the timer. If no one else holds the guard, it goes once the timer lets
  // go too, and its destructor unregisters the package.
  mTimer = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::OnStateChange(nsIWebProgress* aWebProgress, nsIRequest*,
                                            uint32_t aStateFlags, uint32_t) {
  if (!(aStateFlags & nsIWebProgressListener::STATE_STOP)) return NS_OK;
  if (mLocked) {
    // Unlocked from a later main-thread event: whoever reports the stop may
    // still be reading the package.
    nsCOMPtr<nsIWgtProtocolHandler> handler = mHandler;
    // The event carries its own copies of handler and key, so it works even if the guard is
    // destroyed before it runs.
    const nsCString key = mKey;
    nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction(
        "nsWgtHostGuard::OnStateChange", [handler, key] { handler->UnlockZipReader(key); }));
    // If the event cannot be queued, the lock is released at once. The mark is cleared either way,
    // or the destructor would release it again.
    if (NS_FAILED(rv)) mHandler->UnlockZipReader(mKey);
    mLocked = false;
  }
  // The first stop ends the listening, whether or not a lock was held.
  if (aWebProgress) aWebProgress->RemoveProgressListener(this);
  return NS_OK;
}

NS_IMETHODIMP nsWgtHostGuard::OnProgressChange(nsIWebProgress*, nsIRequest*, int32_t, int32_t,
                                               int32_t, int32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWgtHostGuard::OnLocationChange(nsIWebProgress*, nsIRequest*, nsIURI*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWgtHostGuard::OnStatusChange(nsIWebProgress*, nsIRequest*, uint32_t,
                                             const char16_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWgtHostGuard::OnSecurityChange(nsIWebProgress*, nsIRequest*, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

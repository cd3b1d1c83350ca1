/*
 * Answers lock queries with nothing held and lets a request go on only when its "if" header is
 * empty. No state is kept, so the calls need no order or locking among themselves.
 */
#include "dispatch/nsHttpdNoLocksProvider.h"

#include "Log4Sequence.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsHttpdNoLocksProvider, nsIHttpdLockProvider)

// No lock kind is offered, since none can be taken.
NS_IMETHODIMP nsHttpdNoLocksProvider::AddToSupportedLock(nsIDOMDocument*, nsIDOMElement*) {
  return NS_OK;
}

// Asking for one particular token is a failure, whereas listing the tokens below succeeds with a
// count of zero.
NS_IMETHODIMP nsHttpdNoLocksProvider::GetLockToken(nsIWebserverContext*, const nsACString&,
                                                   nsIHttpdLockToken** aLock) {
  NS_ENSURE_ARG_POINTER(aLock);
  *aLock = nullptr;
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsHttpdNoLocksProvider::GetLockTokens(nsIWebserverContext*, const nsAString&,
                                                    uint32_t* aCount, nsIHttpdLockToken*** aLocks) {
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aLocks);
  *aCount = 0;
  *aLocks = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdNoLocksProvider::CheckIfHeader(nsIHttpdMethodProviderData* aData,
                                                    nsISupports** aHold, bool* aGoOn) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_ARG_POINTER(aHold);
  NS_ENSURE_ARG_POINTER(aGoOn);
  *aHold = nullptr;
  nsAutoCString condition;
  nsresult rv = aData->mHeader->GetHeader("if"_ns, condition);
  // Only an unreadable header is a failure. A refused condition returns NS_OK with *aGoOn false,
  // which is how nsHttpdProvider::DealProvider tells its 412 from its 400.
  NS_ENSURE_SUCCESS(rv, rv);
  *aGoOn = condition.IsEmpty();
  return NS_OK;
}

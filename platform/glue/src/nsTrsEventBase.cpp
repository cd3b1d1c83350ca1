/*
 * A plain event object that keeps the type, target and status given to its constructor and hands
 * them out through getters.
 */
#include "vemto/nsTrsEventBase.h"

#include "nsError.h"

NS_IMPL_ISUPPORTS(nsTrsEventBase, nsITrsEvent)

nsTrsEventBase::nsTrsEventBase(const nsACString& aType, nsISupports* aTarget, nsresult aStatus)
    : mType(aType), mTarget(aTarget), mStatus(aStatus) {}

nsTrsEventBase::~nsTrsEventBase() = default;

NS_IMETHODIMP nsTrsEventBase::GetType(nsACString& aType) {
  aType.Assign(mType);
  return NS_OK;
}

NS_IMETHODIMP nsTrsEventBase::GetTarget(nsISupports** aTarget) {
  if (!aTarget) return NS_ERROR_NULL_POINTER;
  // The copy takes a reference and forget passes it to the caller, who must release it; a null
  // target gives null with NS_OK.
  nsCOMPtr<nsISupports> target = mTarget;
  target.forget(aTarget);
  return NS_OK;
}

NS_IMETHODIMP nsTrsEventBase::GetStatus(uint32_t* aStatus) {
  if (!aStatus) return NS_ERROR_NULL_POINTER;
  *aStatus = mStatus;
  return NS_OK;
}

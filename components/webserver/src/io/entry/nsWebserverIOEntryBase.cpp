/*
 * Serves the three values fixed in the constructor: each getter checks or fills its out-parameter
 * and copies the member out. Of the three only mExists is not const, so a derived class can change
 * what GetExists answers during the entry's life.
 */
#include "io/entry/nsWebserverIOEntryBase.h"

#include "Log4Sequence.h"

nsWebserverIOEntryBase::nsWebserverIOEntryBase(const nsAString& aPath, bool aExists,
                                               nsIWebserverIOEntry* aDelegate)
    : mPath(aPath), mExists(aExists), mDelegate(aDelegate) {}

// The class answers its own IID too, for callers that need the object behind
// the interface.
NS_IMPL_ISUPPORTS(nsWebserverIOEntryBase, nsIWebserverIOEntry, nsWebserverIOEntryBase)

NS_IMETHODIMP nsWebserverIOEntryBase::GetDelegateEntry(nsIWebserverIOEntry** aDelegate) {
  NS_ENSURE_ARG_POINTER(aDelegate);
  if (!mDelegate) return NS_ERROR_NOT_IMPLEMENTED;
  // The temporary takes its own reference and forget hands that one to the caller, so mDelegate
  // keeps the entry's.
  nsCOMPtr<nsIWebserverIOEntry>(mDelegate).forget(aDelegate);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOEntryBase::GetExists(bool* aExists) {
  NS_ENSURE_ARG_POINTER(aExists);
  *aExists = mExists;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOEntryBase::GetId(nsACString& aId) {
  aId.Truncate();
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverIOEntryBase::GetOwner(nsACString& aOwner) {
  aOwner.Truncate();
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverIOEntryBase::GetPath(nsAString& aPath) {
  aPath.Assign(mPath);
  return NS_OK;
}

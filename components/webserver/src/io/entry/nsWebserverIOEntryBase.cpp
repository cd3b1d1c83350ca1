#include "io/entry/nsWebserverIOEntryBase.h"

#include "Log4Sequence.h"

nsWebserverIOEntryBase::nsWebserverIOEntryBase(const nsAString& aPath, bool aExists,
                                               nsIWebserverIOEntry* aDelegate)
    : mPath(aPath), mExists(aExists), mDelegate(aDelegate) {}

NS_IMPL_ADDREF(nsWebserverIOEntryBase)
NS_IMPL_RELEASE(nsWebserverIOEntryBase)

NS_IMETHODIMP nsWebserverIOEntryBase::QueryInterface(const nsIID& aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (aIID.Equals(NS_GET_IID(nsWebserverIOEntryBase))) {
    AddRef();
    *aResult = this;
    return NS_OK;
  }
  if (aIID.Equals(NS_GET_IID(nsIWebserverIOEntry)) || aIID.Equals(NS_GET_IID(nsISupports))) {
    AddRef();
    *aResult = static_cast<nsIWebserverIOEntry*>(this);
    return NS_OK;
  }
  *aResult = nullptr;
  return NS_NOINTERFACE;
}

NS_IMETHODIMP nsWebserverIOEntryBase::GetDelegateEntry(nsIWebserverIOEntry** aDelegate) {
  NS_ENSURE_ARG_POINTER(aDelegate);
  if (!mDelegate) return NS_ERROR_NOT_IMPLEMENTED;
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

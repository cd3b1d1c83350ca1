#include "identity/nsWebserverSession.h"

#include "identity/PropertyBagQueryInterface.h"
#include "nsComponentManagerUtils.h"
#include "nsHashPropertyBag.h"
#include "nsIVariant.h"

nsWebserverSession::nsWebserverSession(const nsACString& aId)
    : mBag(do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID)),
      mId(aId),
      mLock(PR_NewLock()) {
  if (mBag) mWritableBag = do_QueryInterface(mBag);
  // A session whose caller lock could not be made is as unusable as one
  // without a bag; HasBag makes the manager refuse both.
  if (!mLock || !mWritableBag) mBag = nullptr;
}

nsWebserverSession::~nsWebserverSession() {
  if (mLock) PR_DestroyLock(mLock);
}

NS_IMPL_ADDREF(nsWebserverSession)
NS_IMPL_RELEASE(nsWebserverSession)

NS_IMETHODIMP nsWebserverSession::QueryInterface(const nsIID& aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  if (aIID.Equals(NS_GET_IID(nsWebserverSession))) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  return vemto::webserver::QueryPropertyBagObject<nsIWebserverSession>(this, aIID, aInstancePtr);
}

already_AddRefed<nsWebserverSession> nsWebserverSession::FromInterface(
    nsIWebserverSession* aSession) {
  nsWebserverSession* session = nullptr;
  if (aSession)
    aSession->QueryInterface(NS_GET_IID(nsWebserverSession), reinterpret_cast<void**>(&session));
  return already_AddRefed<nsWebserverSession>(session);
}

nsCString nsWebserverSession::Id() const {
  std::lock_guard<std::mutex> guard(mIdLock);
  return mId;
}

void nsWebserverSession::SetId(const nsACString& aId) {
  std::lock_guard<std::mutex> guard(mIdLock);
  mId = aId;
}

NS_IMETHODIMP nsWebserverSession::Lock() {
  PR_Lock(mLock);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSession::Unlock() {
  // NSPR refuses to unlock a lock that the calling thread does not hold.
  return PR_Unlock(mLock) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsWebserverSession::GetId(nsACString& aId) {
  aId = Id();
  return NS_OK;
}

// Everything else is the bag's. A session without a bag is never handed
// out, so the bag is always there below.
NS_IMETHODIMP nsWebserverSession::GetEnumerator(nsISimpleEnumerator** aEnumerator) {
  return mBag->GetEnumerator(aEnumerator);
}
NS_IMETHODIMP nsWebserverSession::GetProperty(const nsAString& aName, nsIVariant** aValue) {
  return mBag->GetProperty(aName, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsInt32(const nsAString& aProp, int32_t* aValue) {
  return mBag->GetPropertyAsInt32(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsUint32(const nsAString& aProp, uint32_t* aValue) {
  return mBag->GetPropertyAsUint32(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsInt64(const nsAString& aProp, int64_t* aValue) {
  return mBag->GetPropertyAsInt64(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsUint64(const nsAString& aProp, uint64_t* aValue) {
  return mBag->GetPropertyAsUint64(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsDouble(const nsAString& aProp, double* aValue) {
  return mBag->GetPropertyAsDouble(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsAString(const nsAString& aProp, nsAString& aValue) {
  return mBag->GetPropertyAsAString(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsACString(const nsAString& aProp,
                                                        nsACString& aValue) {
  return mBag->GetPropertyAsACString(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsAUTF8String(const nsAString& aProp,
                                                           nsACString& aValue) {
  return mBag->GetPropertyAsAUTF8String(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsBool(const nsAString& aProp, bool* aValue) {
  return mBag->GetPropertyAsBool(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::GetPropertyAsInterface(const nsAString& aProp, const nsIID& aIID,
                                                         void** aResult) {
  return mBag->GetPropertyAsInterface(aProp, aIID, aResult);
}
NS_IMETHODIMP nsWebserverSession::Get(const nsAString& aProp, nsIVariant** aValue) {
  return mBag->Get(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::HasKey(const nsAString& aProp, bool* aResult) {
  return mBag->HasKey(aProp, aResult);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsInt32(const nsAString& aProp, int32_t aValue) {
  return mBag->SetPropertyAsInt32(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsUint32(const nsAString& aProp, uint32_t aValue) {
  return mBag->SetPropertyAsUint32(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsInt64(const nsAString& aProp, int64_t aValue) {
  return mBag->SetPropertyAsInt64(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsUint64(const nsAString& aProp, uint64_t aValue) {
  return mBag->SetPropertyAsUint64(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsDouble(const nsAString& aProp, double aValue) {
  return mBag->SetPropertyAsDouble(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsAString(const nsAString& aProp,
                                                       const nsAString& aValue) {
  return mBag->SetPropertyAsAString(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsACString(const nsAString& aProp,
                                                        const nsACString& aValue) {
  return mBag->SetPropertyAsACString(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsAUTF8String(const nsAString& aProp,
                                                           const nsACString& aValue) {
  return mBag->SetPropertyAsAUTF8String(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsBool(const nsAString& aProp, bool aValue) {
  return mBag->SetPropertyAsBool(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetPropertyAsInterface(const nsAString& aProp,
                                                         nsISupports* aValue) {
  return mBag->SetPropertyAsInterface(aProp, aValue);
}
NS_IMETHODIMP nsWebserverSession::SetProperty(const nsAString& aName, nsIVariant* aValue) {
  return mWritableBag->SetProperty(aName, aValue);
}
NS_IMETHODIMP nsWebserverSession::DeleteProperty(const nsAString& aName) {
  return mWritableBag->DeleteProperty(aName);
}

// What every user context shares: the user name, the request handlers'
// property bag, and the error that a called service leaves for the remote
// caller. The password checks are left to the concrete class, which also
// picks the interface it is known by (nsIWebserverContext or one derived
// from it); taking it as a parameter keeps one nsIWebserverContext in the
// object instead of two.
#ifndef NSWEBSERVERCONTEXT_H
#define NSWEBSERVERCONTEXT_H

#include <type_traits>

#include "identity/PropertyBagQueryInterface.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsHashPropertyBag.h"
#include "nsIWebserverContext.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

template <class ContextInterface>
class nsWebserverContext : public ContextInterface, public nsIWritablePropertyBag {
  static_assert(std::is_base_of_v<nsIWebserverContext, ContextInterface>);

 public:
  NS_IMETHOD_(MozExternalRefCountType) AddRef(void) override { return ++mRefCnt; }
  NS_IMETHOD_(MozExternalRefCountType) Release(void) override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt.stabilizeForDeletion();
      delete this;
    }
    return count;
  }

  // The bag is the point of a context; without one the context is refused
  // rather than handed out half-made (NS_ERROR_OUT_OF_MEMORY).
  virtual nsresult Init() {
    mBag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
    if (mBag) mWritableBag = do_QueryInterface(mBag);
    if (!mBag || !mWritableBag) {
      mBag = nullptr;
      mWritableBag = nullptr;
      return NS_ERROR_OUT_OF_MEMORY;
    }
    return NS_OK;
  }

  // Both bases inherit nsIPropertyBag; one implementation serves both.
  NS_FORWARD_NSIPROPERTYBAG(mBag->)
  NS_FORWARD_NSIPROPERTYBAG2(mBag->)
  NS_FORWARD_NSIWRITABLEPROPERTYBAG2(mBag->)
  NS_IMETHOD SetProperty(const nsAString& aName, nsIVariant* aValue) override {
    return mWritableBag->SetProperty(aName, aValue);
  }
  NS_IMETHOD DeleteProperty(const nsAString& aName) override {
    return mWritableBag->DeleteProperty(aName);
  }

  NS_IMETHOD GetUserName(nsAString& aUserName) override {
    aUserName = mUserName;
    return NS_OK;
  }
  // The bag gets its own copy, which handlers may change without changing
  // who the user is.
  NS_IMETHOD SetUserName(const nsAString& aUserName) override {
    mUserName = aUserName;
    if (mBag) (void)mBag->SetPropertyAsAString(u"username"_ns, aUserName);
    return NS_OK;
  }
  NS_IMETHOD GetErrorDescription(nsACString& aDescription) override {
    aDescription = mErrorDescription;
    return NS_OK;
  }
  NS_IMETHOD SetErrorDescription(const nsACString& aDescription) override {
    mErrorDescription = aDescription;
    return NS_OK;
  }
  NS_IMETHOD GetErrorCode(uint16_t* aCode) override {
    if (!aCode) return NS_ERROR_INVALID_POINTER;
    *aCode = mErrorCode;
    return NS_OK;
  }
  NS_IMETHOD SetErrorCode(uint16_t aCode) override {
    mErrorCode = aCode;
    return NS_OK;
  }

 protected:
  nsWebserverContext() = default;
  virtual ~nsWebserverContext() = default;

  // The interfaces every context answers; the concrete class asks first for its own.
  nsresult QueryContextInterface(const nsIID& aIID, void** aInstancePtr) {
    return vemto::webserver::QueryPropertyBagObject<nsIWebserverContext>(this, aIID, aInstancePtr);
  }

  // References come and go on several threads (the request's record, the
  // per-thread current context, one-time tokens).
  ::ThreadSafeAutoRefCnt mRefCnt;
  nsCOMPtr<nsIWritablePropertyBag2> mBag;
  nsCOMPtr<nsIWritablePropertyBag> mWritableBag;
  nsString mUserName;
  nsCString mErrorDescription;  // UTF-8
  uint16_t mErrorCode = 0;
};

#endif

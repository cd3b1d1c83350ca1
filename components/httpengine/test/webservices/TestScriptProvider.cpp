/*
 * Runs canned script calls chosen by method name: Invoke answers its observer before it returns,
 * keeps the observer for later, passes the call on through the caller, or fails. A call passed on
 * gets a ForwardingObserver, which relays the answer to the first observer and notes whether it
 * came off the main thread. What a test checks afterwards stays in the provider's atomic fields.
 */
#include "TestScriptProvider.h"

#include "mozilla/RefPtr.h"
#include "nsIVariant.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "nsVariant.h"

namespace {

// Hands a nested call's answer on to the call that made it.
class ForwardingObserver final : public nsIWebserverJsProviderObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  ForwardingObserver(TestScriptProvider* aProvider, nsIWebserverJsProviderObserver* aOuter)
      : mProvider(aProvider), mOuter(aOuter) {}

  NS_IMETHOD OnResult(nsIVariant* aResult, nsresult aStatus) override {
    if (!NS_IsMainThread()) mProvider->nestedAnsweredOffMainThread = true;
    return mOuter->OnResult(aResult, aStatus);
  }

 private:
  ~ForwardingObserver() = default;

  // A strong reference keeps the provider alive for an answer that comes after Invoke has
  // returned.
  RefPtr<TestScriptProvider> mProvider;
  nsCOMPtr<nsIWebserverJsProviderObserver> mOuter;
};

NS_IMPL_ISUPPORTS(ForwardingObserver, nsIWebserverJsProviderObserver)

}  // namespace

NS_IMPL_ISUPPORTS(TestScriptProvider, nsIWebserverJsProvider)

nsCOMPtr<nsIWebserverJsProviderObserver> TestScriptProvider::TakePending() {
  std::lock_guard<std::mutex> guard(mLock);
  // Moving out leaves mPending null, so a second take without another silent call in between gets
  // null.
  return std::move(mPending);
}

NS_IMETHODIMP TestScriptProvider::Invoke(nsIWebserverJsProviderObserver* aObserver,
                                         nsIWebserverContext* aContext,
                                         nsIWebserverJSRCPCaller* aCaller,
                                         nsIHttpdWebservicesProvider*, const nsACString& aMethod,
                                         nsIVariant** aArgs, uint32_t aArgc) {
  ++invocations;
  if (!NS_IsMainThread()) invokedOffMainThread = true;
  if (!aObserver) return NS_ERROR_INVALID_ARG;
  nsIVariant* first = aArgc ? aArgs[0] : nullptr;
  if (aMethod.EqualsLiteral("echo")) return aObserver->OnResult(first, NS_OK);
  if (aMethod.EqualsLiteral("failing")) return aObserver->OnResult(first, NS_ERROR_INVALID_ARG);
  if (aMethod.EqualsLiteral("twice")) {
    nsresult rv = aObserver->OnResult(first, NS_OK);
    secondAnswer = uint32_t(aObserver->OnResult(first, NS_OK));
    return rv;
  }
  if (aMethod.EqualsLiteral("silent")) {
    // Shares its lock with TakePending; a further silent call replaces the observer held here.
    std::lock_guard<std::mutex> guard(mLock);
    mPending = aObserver;
    return NS_OK;
  }
  if (aMethod.EqualsLiteral("nested")) {
    if (!first || !aCaller) return NS_ERROR_INVALID_ARG;
    nsAutoCString target;
    nsresult rv = first->GetAsACString(target);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIWebserverJsProviderObserver> forward = new ForwardingObserver(this, aObserver);
    // The target is taken off the front: of three arguments, aArgs + 1 and a count of 2 go on;
    // with the target alone, null and 0.
    rv = aCaller->Rpc(forward, aContext, target, aArgc > 1 ? aArgs + 1 : nullptr, aArgc - 1);
    nestedRpcCode = uint32_t(rv);
    return rv;
  }
  if (aMethod.EqualsLiteral("refusing")) return NS_ERROR_FILE_ACCESS_DENIED;
  return NS_ERROR_FILE_NOT_FOUND;
}

/*
 * Lets a script start remote calls without waiting for them: Rpc checks its arguments, clones the
 * values and posts a ScriptCall to the pool. The ScriptCall runs twice, first on the pool to make
 * the call through the dispatcher, then on the main thread to hand the result and its code to the
 * observer. mCalled tells the two runs apart, and the outcome travels between them in the object's
 * own fields.
 */
#include "webservices/nsWebserverJSRCPCaller.h"

#include <vector>

#include "Log4Sequence.h"
#include "nsIRunnable.h"
#include "nsIWebserverContext.h"
#include "nsThreadUtils.h"
#include "vemto/VariantUtils.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

// One nested call: first run on the pool, where the dispatcher serves it
// under the script's user; then posted to the main thread, where its
// answer reaches the observer.
class ScriptCall final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  ScriptCall(nsHttpdWebservices* aDispatcher, nsIHttpdWebservicesProvider* aProvider,
             nsIWebserverContext* aContext, nsIWebserverJsProviderObserver* aObserver,
             const nsACString& aTarget, std::vector<nsCOMPtr<nsIVariant>> aArgs)
      : mDispatcher(aDispatcher),
        mProvider(aProvider),
        mContext(aContext),
        mObserver(aObserver),
        mTarget(aTarget),
        mArgs(std::move(aArgs)) {}

  // The second run is posted only after the first has finished with the fields, so they need no
  // lock. Nothing may touch them after that dispatch, since the main thread may already be at work
  // on them.
  NS_IMETHOD Run() override {
    if (!mCalled) {
      mCalled = true;
      std::vector<nsIVariant*> argv;
      // argv only borrows the pointers; mArgs keeps the values alive until the call has returned.
      for (const nsCOMPtr<nsIVariant>& arg : mArgs) argv.push_back(arg);
      mCode = mDispatcher->CallOnThisThread(mTarget, mProvider, mContext, uint32_t(argv.size()),
                                            argv.data(), getter_AddRefs(mResult));
      // What the call needed goes with the pool thread's part.
      mDispatcher = nullptr;
      mProvider = nullptr;
      mContext = nullptr;
      mArgs.clear();
      return NS_DispatchToMainThread(this);
    }
    // Moved into locals so that both references are dropped here on the main thread: the pool
    // thread may still hold this object and be the last to release it.
    nsCOMPtr<nsIWebserverJsProviderObserver> observer = std::move(mObserver);
    nsCOMPtr<nsIVariant> result = std::move(mResult);
    observer->OnResult(result, mCode);
    return NS_OK;
  }

 private:
  ~ScriptCall() = default;

  RefPtr<nsHttpdWebservices> mDispatcher;
  nsCOMPtr<nsIHttpdWebservicesProvider> mProvider;
  nsCOMPtr<nsIWebserverContext> mContext;
  nsCOMPtr<nsIWebserverJsProviderObserver> mObserver;
  const nsCString mTarget;
  std::vector<nsCOMPtr<nsIVariant>> mArgs;
  bool mCalled = false;
  nsresult mCode = NS_OK;
  nsCOMPtr<nsIVariant> mResult;
};

NS_IMPL_ISUPPORTS(ScriptCall, nsIRunnable)

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverJSRCPCaller, nsIWebserverJSRCPCaller)

nsWebserverJSRCPCaller::nsWebserverJSRCPCaller(nsHttpdWebservices* aDispatcher,
                                               nsIHttpdWebservicesProvider* aProvider,
                                               nsIEventTarget* aPool)
    : mDispatcher(aDispatcher), mProvider(aProvider), mPool(aPool) {}

NS_IMETHODIMP nsWebserverJSRCPCaller::Rpc(nsIWebserverJsProviderObserver* aObserver,
                                          nsIWebserverContext* aContext, const nsACString& aTarget,
                                          nsIVariant** aArgs, uint32_t aLength) {
  NS_ENSURE_TRUE(mPool, NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(aObserver, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aArgs || aLength == 0, NS_ERROR_INVALID_ARG);
  // The script may change its values once Rpc returns: the call gets copies.
  std::vector<nsCOMPtr<nsIVariant>> copies(aLength);
  for (uint32_t i = 0; i < aLength; ++i) {
    // One failed copy ends Rpc before anything is posted, so the script gets the error as the
    // return value and the observer is not called.
    nsresult rv = CloneVariant(aArgs[i], getter_AddRefs(copies[i]));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIRunnable> call =
      new ScriptCall(mDispatcher, mProvider, aContext, aObserver, aTarget, std::move(copies));
  // Success here means only that the call was queued; its own result code reaches the script
  // through OnResult.
  return mPool->Dispatch(call, NS_DISPATCH_NORMAL);
}

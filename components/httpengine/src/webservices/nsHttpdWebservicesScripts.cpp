// The dispatcher's script path: a call whose object a script provider
// serves is handed to that provider on the main thread, where scripts run,
// and the calling thread waits for its answer, at most 30 seconds.
#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "nsIWebserverContext.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "webdav/MainThreadCall.h"
#include "webservices/nsHttpdJsProviderObserver.h"
#include "webservices/nsHttpdWebservices.h"
#include "webservices/nsWebserverJSRCPCaller.h"

// InnerCallJS only starts the script; the answer arrives through the observer, on which this
// thread then waits. The current context is fetched first, on the calling thread, because
// InnerCallJS may continue on the main thread.
nsresult nsHttpdWebservices::CallScript(const nsACString& aTarget,
                                        nsIHttpdWebservicesProvider* aProvider, uint32_t aArgc,
                                        nsIVariant** aArgv, nsIVariant** aResult) {
  nsCOMPtr<nsIWebserverContext> context;
  if (mContextManager) mContextManager->GetCurrentContext(getter_AddRefs(context));
  RefPtr<nsHttpdJsProviderObserver> observer = new nsHttpdJsProviderObserver();
  nsresult rv = InnerCallJS(aTarget, observer, context, aProvider, aArgc, aArgv);
  // If the script could not be started, no answer will come, so the wait is skipped.
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observer->Wait(nsHttpdJsProviderObserver::kWaitMicroseconds, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsHttpdWebservices::InnerCallJS(const nsACString& aTarget,
                                         nsIWebserverJsProviderObserver* aObserver,
                                         nsIWebserverContext* aContext,
                                         nsIHttpdWebservicesProvider* aProvider, uint32_t aArgc,
                                         nsIVariant** aArgv) {
  // Off the main thread the method calls itself again over there. The lambda refers to this
  // frame's arguments, so CallOnMainThread must not return before it has run.
  if (!NS_IsMainThread()) {
    return vemto::httpengine::CallOnMainThread(
        [&] { return InnerCallJS(aTarget, aObserver, aContext, aProvider, aArgc, aArgv); });
  }
  nsAutoCString method;
  nsCOMPtr<nsIWebserverJsProvider> script;
  nsresult rv = aProvider->GetJsProvider(aTarget, method, getter_AddRefs(script));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(script, NS_ERROR_FILE_NOT_FOUND);
  // Without the shared pool the caller refuses every nested call.
  nsCOMPtr<nsIEventTarget> pool = do_GetService(NS_VEMTOTHREADPOOL_CONTRACTID);
  nsCOMPtr<nsIWebserverJSRCPCaller> caller = new nsWebserverJSRCPCaller(this, aProvider, pool);
  // Success means that the provider accepted the call, not that the script has finished.
  return script->Invoke(aObserver, aContext, caller, aProvider, method, aArgv, aArgc);
}

// Runs a call under the given context. With a null aContext the thread's current one stays as it
// is.
nsresult nsHttpdWebservices::CallOnThisThread(const nsACString& aTarget,
                                              nsIHttpdWebservicesProvider* aProvider,
                                              nsIWebserverContext* aContext, uint32_t aArgc,
                                              nsIVariant** aArgv, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mContextManager && aProvider, NS_ERROR_NOT_INITIALIZED);
  if (aContext) {
    nsresult rv = mContextManager->SetCurrentContext(aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsresult rv = InnerCall(aTarget, aProvider, aArgc, aArgv, aResult);
  // Reached whether InnerCall succeeded or failed, so the context does not stay behind for later
  // work. It is set to null; an earlier context is not restored.
  if (aContext) mContextManager->SetCurrentContext(nullptr);
  return rv;
}

/*
 * Runs connections through a ConnectionLoop and deals each request to the service registered for
 * its method. DealProvider first tries the root redirect, then finds the provider, checks the "if"
 * header, calls the provider and maps its failure to a status. Init must succeed before any of
 * this, as it fetches the services used throughout. Listener checks read preferences and share
 * only the map of reported faults, which has its own mutex.
 */
#include "dispatch/nsHttpdProvider.h"

#include "Log4Sequence.h"
#include "dispatch/CategoryServices.h"
#include "dispatch/RootRedirect.h"
#include "dispatch/StatusMapping.h"
#include "loop/ConnectionLoop.h"
#include "loop/ListenerPrefs.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdResponse.h"
#include "nsIPrefService.h"
#include "nsIWebserverProviderData.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "record/nsHttpdMethodProviderData.h"
#include "response/nsHttpdResponse.h"

NS_IMPL_ISUPPORTS(nsHttpdProvider, nsIWebserverProvider, nsIWebserverListenerCheck)

namespace {

constexpr nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
constexpr nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;

// The port is left out of a Location when it equals defaultPort, the one the scheme implies.
struct RedirectTarget {
  nsCString prefix;  // the listener's preference prefix
  const char* scheme;
  int32_t defaultPort;
};

// An entry "ssl,x" gives the prefix "x" with https and 443; a plain "x" gives the same prefix with
// http and 80.
RedirectTarget TargetOf(const nsACString& aEntry) {
  const nsLiteralCString kSecure("ssl,");
  if (StringBeginsWith(aEntry, kSecure))
    return {nsCString(Substring(aEntry, kSecure.Length())), "https://", 443};
  return {nsCString(aEntry), "http://", 80};
}

}  // namespace

nsresult nsHttpdProvider::Init() {
  nsresult rv = NS_OK;
  mSessionManager = do_GetService(kSessionManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mContextManager = do_GetService(kContextManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mPrefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mLockProvider = do_GetService(kLockProviderCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mCategoryManager = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes last because it reads the category manager fetched just above. Providers that cannot be
  // made do not fail Init, but an unreadable category does.
  return MakeMethodProviders();
}

nsresult nsHttpdProvider::MakeMethodProviders() {
  // A provider that cannot be made answers 405 when its method is asked for.
  return vemto::httpengine::MakeCategoryServices(mCategoryManager,
                                                 NS_HTTPD_METHOD_PROVIDERS_CATEGORY);
}

NS_IMETHODIMP nsHttpdProvider::ConnectionReceived(nsIWebserverProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  // A connection that waited for its next request without a worker goes on
  // with the loop it left; only this provider puts one there.
  RefPtr<vemto::httpengine::ConnectionLoop> loop =
      static_cast<vemto::httpengine::ConnectionLoop*>(aData->mProviderState.get());
  if (!loop) loop = new vemto::httpengine::ConnectionLoop(*this, aData);
  const nsresult rv = loop->Run();
  // The loop is kept only while the connection is idle, so that the next call resumes it. Any
  // other result clears the state, and the local reference keeps the loop alive until this method
  // returns.
  aData->mProviderState = rv == NS_SUCCESS_WEBSERVER_CONNECTION_IDLE ? loop.get() : nullptr;
  return rv;
}

// Logs a listener's fault once, not on every check: mFaultsTold holds the last fault told for each
// name. A different fault is logged again, and a success empties the entry, so the same fault is
// logged anew if it returns later.
NS_IMETHODIMP nsHttpdProvider::CheckListener(const nsACString& aName) {
  NS_ENSURE_STATE(mPrefs);
  nsAutoCString fault;
  const nsresult rv = vemto::httpengine::CheckOpeningListener(mPrefs, aName, fault);
  // Taken after the preferences were checked, so the mutex covers just the map and the log line.
  const std::lock_guard<std::mutex> guard(mFaultsLock);
  nsCString& told = mFaultsTold[nsCString(aName)];
  if (NS_FAILED(rv) && !told.Equals(fault)) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("httpd");
    LOG4_ERROR(logger, "%s: the listener %s is not opened", fault.get(),
               PromiseFlatCString(aName).get());
  }
  told = NS_FAILED(rv) ? nsCString(fault) : nsCString();
  return rv;
}

NS_IMETHODIMP nsHttpdProvider::CheckListenerSettings(const nsACString& aName,
                                                     nsIPrefBranch* aPrefs) {
  NS_ENSURE_ARG_POINTER(aPrefs);
  nsAutoCString fault;
  // The fault text is dropped here; the caller learns of a bad setting through the result alone.
  return vemto::httpengine::CheckListenerPrefs(aPrefs, aName, fault);
}

NS_IMETHODIMP nsHttpdProvider::GuardsRemoteCalls(const nsACString& aName, nsIPrefBranch* aPrefs,
                                                 nsIPrefBranch* aCurrent, bool* aGuards) {
  NS_ENSURE_ARG_POINTER(aPrefs);
  NS_ENSURE_ARG_POINTER(aCurrent);
  NS_ENSURE_ARG_POINTER(aGuards);
  *aGuards = vemto::httpengine::GuardsPaths(aPrefs, aName, aCurrent);
  return NS_OK;
}

nsresult nsHttpdProvider::DealProvider(nsHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsAutoCString method, path;
  nsresult rv = aData->mHeader->GetMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mHeader->GetCPath(path);
  NS_ENSURE_SUCCESS(rv, rv);

  // Comes before the provider lookup, so a redirected "/" never reaches a provider or the "if"
  // check. When no redirect applies, the request goes on below as usual.
  if (!aData->mRedirectRootTo.IsEmpty() && path.EqualsLiteral("/") && method.EqualsLiteral("GET")) {
    bool redirected = false;
    rv = RedirectRoot(aData, &redirected);
    if (NS_FAILED(rv) || redirected) return rv;
  }

  char* contract = nullptr;
  if (NS_SUCCEEDED(mCategoryManager->GetCategoryEntry(NS_HTTPD_METHOD_PROVIDERS_CATEGORY,
                                                      method.get(), &contract))) {
    aData->mMethodProvider = do_GetService(contract);
    free(contract);
  }
  // Reached both when the method has no entry and when its service could not be had.
  if (!aData->mMethodProvider) {
    rv = aData->mResponse->SetStatus(405);
    NS_ENSURE_SUCCESS(rv, rv);
    return SetAllow(aData);
  }

  // Keeps the locks the "if" header names alive until the provider is done.
  // A false text refuses here already; one that holds is judged again by a
  // change under its hold (webdav/ChangeConditions.h), where it counts.
  nsCOMPtr<nsISupports> hold;
  bool goOn = false;
  // A failed check means the header could not be judged and gives 400; a check that worked but
  // says no gives 412.
  if (NS_FAILED(mLockProvider->CheckIfHeader(aData, getter_AddRefs(hold), &goOn)))
    return aData->mResponse->SetStatus(400);
  if (!goOn) return aData->mResponse->SetStatus(412);

  rv = CallMethodProvider(aData);
  // A mapped failure becomes an ordinary answer, as rv is replaced by the result of SetStatus.
  // With 0 the provider's own result is returned unchanged. For example,
  // NS_ERROR_FILE_ALREADY_EXISTS gives 405 for MKCOL, which then also gets an Allow header below,
  // but 409 for other methods.
  uint16_t status = vemto::httpengine::StatusOfProviderResult(rv, method);
  if (status) rv = aData->mResponse->SetStatus(status);
  // Tests the mapped status, so a 503 that a provider set itself and returned as a success is left
  // as the provider made it.
  if (NS_SUCCEEDED(rv) && status == 503) aData->Response().SetRetryAfter();
  // Reads the status from the response instead, which also covers a provider that set 405 itself.
  if (NS_SUCCEEDED(rv) && aData->Response().Status() == 405) return SetAllow(aData);
  return rv;
}

nsresult nsHttpdProvider::SetAllow(nsHttpdMethodProviderData* aData) {
  // An Allow header the provider already set is kept, since it may be narrower than the list of
  // all methods.
  if (aData->Response().HasHeader("Allow"_ns)) return NS_OK;
  // Every target is served by the same providers: the methods they answer.
  nsAutoCString allow;
  nsresult rv = vemto::httpengine::JoinedCategoryEntryNames(
      mCategoryManager, NS_HTTPD_METHOD_PROVIDERS_CATEGORY, allow);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetHeader("Allow"_ns, allow);
}

nsresult nsHttpdProvider::CallMethodProvider(nsHttpdMethodProviderData* aData) {
  if (aData->mUserContext) {
    // Code running for this user (web services among it) reaches the
    // request through the current context.
    mContextManager->SetCurrentContext(aData->mUserContext);
    aData->mUserContext->SetPropertyAsInterface(u"HttpParser"_ns, aData->mHeader);
  }
  nsresult rv = aData->mMethodProvider->DealMethod(aData);
  // Done whether the provider succeeded or failed, and before returning, so this user does not
  // stay the current context after the request.
  mContextManager->SetCurrentContext(nullptr);
  return rv;
}

// NS_OK with *aRedirected false means that no redirect applies and the caller should go on. True
// means the response is settled, which includes the 400 for an unusable host.
nsresult nsHttpdProvider::RedirectRoot(nsHttpdMethodProviderData* aData, bool* aRedirected) {
  *aRedirected = false;
  const RedirectTarget target = TargetOf(aData->mRedirectRootTo);
  bool enabled = false;
  // pref: <listener>.enabled
  if (NS_FAILED(mPrefs->GetBoolPref((target.prefix + ".enabled"_ns).get(), &enabled)) || !enabled)
    return NS_OK;
  // An unreadable preference counts as local-only: clients are not sent to a listener that may not
  // be reachable for them.
  bool localOnly = true;
  // pref: <listener>.local-only
  if (NS_FAILED(mPrefs->GetBoolPref((target.prefix + ".local-only"_ns).get(), &localOnly)))
    localOnly = true;
  if (localOnly) return NS_OK;

  nsAutoCString host;
  nsresult rv = aData->mHeader->GetHeader("host"_ns, host);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a host there is nothing to build an absolute Location from.
  if (host.IsEmpty()) return NS_OK;
  // No usable port means no redirect: the method provider answers instead.
  int32_t port = 0;
  // pref: <listener>.port
  if (NS_FAILED(mPrefs->GetIntPref((target.prefix + ".port"_ns).get(), &port)) || port < 1 ||
      port > 65535)
    return NS_OK;

  *aRedirected = true;
  // Must precede HostWithoutPort, which requires a host that passed this check.
  if (!vemto::httpengine::IsRedirectableHost(host)) return aData->mResponse->SetStatus(400);
  nsAutoCString location(target.scheme);
  location.Append(vemto::httpengine::HostWithoutPort(host));
  if (port != target.defaultPort) {
    location.Append(':');
    location.AppendInt(port);
  }
  location.Append('/');
  rv = aData->mResponse->SetHeader("Location"_ns, location);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetStatus(303);
}

#include "WebservicesHarness.h"

#include "identity/nsWebserverSessionManager.h"
#include "nsICategoryManager.h"
#include "nsServiceManagerUtils.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

namespace vemto::test {

namespace {

TestSvc* sService = nullptr;

// The service the category names: the harness's own object.
nsresult TestSvcConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  if (!sService) return NS_ERROR_NOT_AVAILABLE;
  return sService->QueryInterface(aIID, aResult);
}

// Each context manager takes an NSPR thread-private index for good, and
// NSPR has few: one manager serves every test of the process.
nsresult ContextManagerConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  static nsWebserverContextManager* const sContexts = [] {
    auto* contexts = new nsWebserverContextManager();
    contexts->AddRef();
    return NS_SUCCEEDED(contexts->Init()) ? contexts : nullptr;
  }();
  if (!sContexts) return NS_ERROR_FAILURE;
  return sContexts->QueryInterface(aIID, aResult);
}

}  // namespace

nsresult StartWebservicesHarness(TestSvc* aService, RefPtr<nsHttpdWebservices>& aDispatcher) {
  using vemto::core::RegisterConstructor;
  static const nsCID kSessionsCID = NS_WEBSERVERSESSIONMANAGER_CID;
  static const nsCID kContextsCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  static const nsCID kTestSvcCID = NS_TESTSVC_CID;
  nsresult rv = RegisterConstructor(kSessionsCID, NS_WEBSERVERSESSIONMANAGER_CONTRACTID,
                                    vemto::MakeEachTimeWithInit<nsWebserverSessionManager>);
  if (NS_FAILED(rv)) return rv;
  rv = RegisterConstructor(kContextsCID, NS_WEBSERVERCONTEXTMANAGER_CONTRACTID,
                           ContextManagerConstructor);
  if (NS_FAILED(rv)) return rv;
  sService = aService;
  rv = RegisterConstructor(kTestSvcCID, NS_TESTSVC_CONTRACTID, TestSvcConstructor);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = categories->AddCategoryEntry(NS_HTTPDWEBSERVICES_CATEGORY, "nsITestSvc",
                                    NS_TESTSVC_CONTRACTID, false, true, nullptr);
  if (NS_FAILED(rv)) return rv;
  aDispatcher = new nsHttpdWebservices();
  return aDispatcher->Init();
}

void StopWebservicesHarness() { sService = nullptr; }

}  // namespace vemto::test

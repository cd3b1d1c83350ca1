/*
 * Makes a test's own service object reachable through the component model: a file-wide pointer
 * shares it with a registered constructor, so creating the component yields that same object.
 * Starting registers the classes first, then the category row, and only then creates and
 * initialises the dispatcher.
 */
#include "WebservicesHarness.h"

#include "nsICategoryManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/WebserverIdentities.h"

namespace vemto::test {

namespace {

// Not an owning reference: the caller must keep the object alive until StopWebservicesHarness
// clears this.
TestSvc* sService = nullptr;

// The service the category names: the harness's own object.
nsresult TestSvcConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  // StopWebservicesHarness does not unregister the class; later creations fail here instead.
  if (!sService) return NS_ERROR_NOT_AVAILABLE;
  return sService->QueryInterface(aIID, aResult);
}

}  // namespace

nsresult StartWebservicesHarness(TestSvc* aService, RefPtr<nsHttpdWebservices>& aDispatcher) {
  using vemto::core::RegisterConstructor;
  static const nsCID kTestSvcCID = NS_TESTSVC_CID;
  nsresult rv = RegisterIdentityClasses();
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

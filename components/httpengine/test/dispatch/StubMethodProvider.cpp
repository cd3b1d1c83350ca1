/*
 * Stands in for a real method provider. RegisterFor() ties a constructor to a contract and enters
 * that contract in the category for each method; the dispatch then reaches DealMethod(), which
 * notes what it sees and returns the result the test chose. Tests never hold the instance, so both
 * directions go through static members, which Forget() resets between tests.
 */
#include "StubMethodProvider.h"

#include <gtest/gtest.h>

#include "nsICategoryManager.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverContextManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

NS_IMPL_ISUPPORTS(StubMethodProvider, nsIHttpdMethodProvider)

nsresult StubMethodProvider::sResult = NS_OK;
int StubMethodProvider::sCalls = 0;
nsCOMPtr<nsIWebserverContext> StubMethodProvider::sCurrentContext;
nsCOMPtr<nsIHttpdHeader> StubMethodProvider::sContextRequest;

void StubMethodProvider::Forget() {
  sResult = NS_OK;
  sCalls = 0;
  sCurrentContext = nullptr;
  sContextRequest = nullptr;
}

// A failed ASSERT leaves only this function, not the SetUp() that called it.
void StubMethodProvider::RegisterFor(std::initializer_list<const char*> aMethods) {
  static const nsCID kStubCID = {
      0x3c2d8e41, 0x5a6b, 0x4c7d, {0x9e, 0x8f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
  static const char kStubContract[] = "@vemto/test/stub-method-provider;1";
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kStubCID, kStubContract,
                                                    vemto::MakeEachTime<StubMethodProvider>));
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  for (const char* method : aMethods) {
    char* previous = nullptr;
    // The second flag lets an entry replace an earlier one, so each test can register the same
    // methods again. The replaced value comes back in `previous` and is freed here.
    ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPD_METHOD_PROVIDERS_CATEGORY, method,
                                                  kStubContract, false, true, &previous));
    free(previous);
  }
}

NS_IMETHODIMP StubMethodProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  ++sCalls;
  nsCOMPtr<nsIWebserverContextManager> contexts =
      do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  if (contexts) contexts->GetCurrentContext(getter_AddRefs(sCurrentContext));
  // Without a user context sContextRequest keeps its former value, while sCurrentContext is
  // overwritten by each call.
  if (aData->mUserContext)
    aData->mUserContext->GetPropertyAsInterface(u"HttpParser"_ns, NS_GET_IID(nsIHttpdHeader),
                                                getter_AddRefs(sContextRequest));
  // A provider may set a status before it fails; a mapped failure replaces it.
  aData->mResponse->SetStatus(200);
  return sResult;
}

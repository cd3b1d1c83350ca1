/*
 * Answers a request by setting two response headers, leaving status and body untouched. Init must
 * succeed before DealMethod runs, which reads the category manager stored there.
 */
#include "files/nsHttpdOptionsProvider.h"

#include "Log4Sequence.h"
#include "dispatch/CategoryServices.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsServiceManagerUtils.h"

NS_IMPL_ISUPPORTS(nsHttpdOptionsProvider, nsIHttpdMethodProvider)

nsresult nsHttpdOptionsProvider::Init() {
  nsresult rv = NS_OK;
  mCategoryManager = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdOptionsProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsAutoCString allow;
  // The names are joined afresh for this request; a failure returns before either header is set.
  nsresult rv = vemto::httpengine::JoinedCategoryEntryNames(
      mCategoryManager, NS_HTTPD_METHOD_PROVIDERS_CATEGORY, allow);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetHeader("Allow"_ns, allow);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetHeader("Dav"_ns, "1,2"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

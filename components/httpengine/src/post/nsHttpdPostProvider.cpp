/*
 * Routes a POST to the provider registered for its media type. DealMethod first sends proxy paths
 * to the forwarder, then finds the type from the header or the path's extension and looks it up in
 * the provider category. A request without a matching provider is handled by the GET provider.
 * Init must have bound the category manager and the MIME service first.
 */
#include "post/nsHttpdPostProvider.h"

#include "Log4Sequence.h"
#include "dispatch/CategoryServices.h"
#include "dispatch/ExpectContinue.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsServiceManagerUtils.h"
#include "post/MediaType.h"
#include "proxy/ForwardingProxy.h"

NS_IMPL_ISUPPORTS(nsHttpdPostProvider, nsIHttpdMethodProvider)

namespace {

const nsLiteralString kProxyPrefix = u"/.admin/.proxy"_ns;

}  // namespace

nsresult nsHttpdPostProvider::Init() {
  nsresult rv = NS_OK;
  mCategoryManager = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mMimeService = do_GetService(NS_MIMESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return vemto::httpengine::MakeCategoryServices(mCategoryManager,
                                                 NS_HTTPD_POST_PROVIDERS_CATEGORY);
}

nsresult nsHttpdPostProvider::GetContentType(nsIHttpdHeader* aHeader, nsACString& aType) {
  NS_ENSURE_ARG_POINTER(aHeader);
  nsAutoString path;
  nsresult rv = aHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // The MIME table is read-only once made, so any thread may ask it.
  const int32_t dot = path.RFindChar(u'.');
  // Fails without a dot, with one only at the start, or with nothing after it. "/a/data.json" asks
  // for "json".
  if (dot <= 0 || uint32_t(dot) + 1 >= path.Length()) return NS_ERROR_FAILURE;
  return mMimeService->GetTypeFromExtension(NS_ConvertUTF16toUTF8(Substring(path, dot + 1)), aType);
}

nsCString nsHttpdPostProvider::MediaTypeOf(nsIHttpdHeader* aHeader) {
  nsAutoCString type;
  // The header wins; the extension is consulted only when it is absent or empty.
  aHeader->GetHeader("content-type"_ns, type);
  // A path without a known extension just leaves the request without a
  // type: it is answered like a GET, as one of an unknown type is.
  if (type.IsEmpty() && NS_FAILED(GetContentType(aHeader, type))) type.Truncate();
  // Normalized because the result is used as the entry name in the category lookup.
  return vemto::httpengine::NormalizedMediaType(type);
}

nsresult nsHttpdPostProvider::DealLikeGet(nsIHttpdMethodProviderData* aData) {
  nsCOMPtr<nsIHttpdMethodProvider> get = do_GetService(NS_HTTPDGETPROVIDER_CONTRACTID);
  // Without a GET provider there is nobody left to handle the request.
  if (!get) return aData->mResponse->SetStatus(501);
  return get->DealMethod(aData);
}

NS_IMETHODIMP nsHttpdPostProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_TRUE(aData->mHeader && aData->mResponse, NS_ERROR_INVALID_ARG);
  nsAutoString path;
  nsresult rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // Tested before the type, so a proxied request is forwarded whatever its content type.
  if (StringBeginsWith(path, kProxyPrefix)) return vemto::httpengine::ForwardRequest(aData);

  const nsCString type = MediaTypeOf(aData->mHeader);
  nsCOMPtr<nsIHttpdMethodProvider> provider;
  if (!type.IsEmpty()) {
    // The return value is not needed: provider stays null when nothing is found, and the GET path
    // takes over.
    vemto::httpengine::GetCategoryService(mCategoryManager, NS_HTTPD_POST_PROVIDERS_CATEGORY,
                                          type.get(), NS_GET_IID(nsIHttpdMethodProvider),
                                          getter_AddRefs(provider));
  }
  if (!provider) return DealLikeGet(aData);

  // A client that sent an Expect header may hold back its body until told to go on, so this must
  // come before the provider starts to read.
  rv = vemto::httpengine::SendContinueIfExpected(aData);
  NS_ENSURE_SUCCESS(rv, rv);
  return provider->DealMethod(aData);
}

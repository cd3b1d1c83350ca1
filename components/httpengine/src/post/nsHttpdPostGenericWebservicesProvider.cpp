/*
 * Binds the services that the web-service POST providers have in common and supplies the helpers
 * they run each request with. Init has to succeed before anything else is called, since the
 * helpers use the bound services without checking them. For a request, a subclass makes a
 * resolver, asks TakesCalls about the size of a batch, and after a failed call collects the error
 * report from the current context. Arguments frees the argument vector on whichever path the call
 * ends.
 */
#include "post/nsHttpdPostGenericWebservicesProvider.h"

#include "Log4Sequence.h"
#include "dispatch/CategoryServices.h"
#include "nsComponentManagerUtils.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIPropertyBag.h"
#include "nsIWebserverContext.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIWritableVariant.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ServiceMembers.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

NS_IMPL_ISUPPORTS(nsHttpdPostGenericWebservicesProvider, nsIHttpdMethodProvider)

nsresult nsHttpdPostGenericWebservicesProvider::Init() {
  static const nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
  static const nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  static const nsCID kInterfaceInfoCID = NS_INTERFACEINFOMANAGER_SERVICE_CID;
  using vemto::ServiceInto;
  nsresult rv = vemto::GetServices(ServiceInto(kSessionManagerCID, mSessionManager),
                                   ServiceInto(kContextManagerCID, mContextManager),
                                   ServiceInto(kInterfaceInfoCID, mInterfaceInfoManager),
                                   ServiceInto(NS_CATEGORYMANAGER_CONTRACTID, mCategoryManager),
                                   ServiceInto(NS_HTTPDWEBSERVICES_CONTRACTID, mDispatcher));
  NS_ENSURE_SUCCESS(rv, rv);

  // The preference is optional: without the service, or with a value that is missing, zero or
  // negative, mMaxCalls keeps its default of 256.
  if (nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID)) {
    int32_t maxCalls = 0;
    if (NS_SUCCEEDED(prefs->GetIntPref("vemto.webserver.httpd.webservices.max-calls", &maxCalls)) &&
        maxCalls > 0) {
      mMaxCalls = uint32_t(maxCalls);
    }
  }
  return vemto::httpengine::MakeCategoryServices(mCategoryManager, NS_HTTPDWEBSERVICES_CATEGORY);
}

bool nsHttpdPostGenericWebservicesProvider::TakesCalls(uint32_t aCalls) {
  // The limit itself is still taken: with 256, a batch of 256 passes and one of 257 is refused,
  // and a refused count is not written to the context.
  if (aCalls > mMaxCalls) return false;
  nsCOMPtr<nsIWebserverContext> context;
  // The count is a hint for services, so a missing context or a failed write does not refuse the
  // batch.
  if (NS_SUCCEEDED(mContextManager->GetCurrentContext(getter_AddRefs(context))) && context)
    (void)context->SetPropertyAsUint32(nsDependentString(NS_WEBSERVERCONTEXT_REQUEST_CALLS),
                                       aCalls);
  return true;
}

nsHttpdPostGenericWebservicesProvider::Resolver nsHttpdPostGenericWebservicesProvider::MakeResolver(
    nsIHttpdMethodProviderData* aData) {
  return Resolver(new nsHttpdWebservicesProviderBasic(aData, mSessionManager, mCategoryManager,
                                                      mInterfaceInfoManager));
}

nsHttpdPostGenericWebservicesProvider::Arguments::~Arguments() {
  // A moved-from holder has count 0 and null values, so the loop does nothing there and each
  // vector is released once. Null entries are skipped.
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i]) values[i]->Release();
  }
  NS_Free(values);
}

void nsHttpdPostGenericWebservicesProvider::TakeErrorReport(nsACString& aDescription,
                                                            uint16_t& aCode) {
  // Both outputs are reset first, so a caller finds an empty description and 0 when there is no
  // context.
  aDescription.Truncate();
  aCode = 0;
  nsCOMPtr<nsIWebserverContext> context;
  mContextManager->GetCurrentContext(getter_AddRefs(context));
  if (!context) return;
  context->GetErrorDescription(aDescription);
  context->GetErrorCode(&aCode);
  // Clearing comes after both reads, as it wipes the report just copied.
  context->SetErrorCode(0);
  context->SetErrorDescription(""_ns);
}

nsresult nsHttpdPostGenericWebservicesProvider::WrapBag(nsIWritablePropertyBag2* aBag,
                                                        nsIVariant** aOut) {
  nsresult rv;
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The variant is stored under the IID of nsIPropertyBag, so the pointer put in must be that
  // interface and not the writable one.
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aBag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = value->SetAsInterface(NS_GET_IID(nsIPropertyBag), bag);
  NS_ENSURE_SUCCESS(rv, rv);
  value.forget(aOut);
  return NS_OK;
}

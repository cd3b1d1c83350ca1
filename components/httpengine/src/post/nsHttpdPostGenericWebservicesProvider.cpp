#include "post/nsHttpdPostGenericWebservicesProvider.h"

#include "Log4Sequence.h"
#include "dispatch/CategoryServices.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

NS_IMPL_ISUPPORTS(nsHttpdPostGenericWebservicesProvider, nsIHttpdMethodProvider)

nsresult nsHttpdPostGenericWebservicesProvider::Init() {
  static const nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
  static const nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  static const nsCID kInterfaceInfoCID = NS_INTERFACEINFOMANAGER_SERVICE_CID;
  nsresult rv = NS_OK;
  mSessionManager = do_GetService(kSessionManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mContextManager = do_GetService(kContextManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mInterfaceInfoManager = do_GetService(kInterfaceInfoCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mCategoryManager = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mDispatcher = do_GetService(NS_HTTPDWEBSERVICES_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  if (nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID)) {
    int32_t maxCalls = 0;
    if (NS_SUCCEEDED(prefs->GetIntPref("vemto.webserver.httpd.webservices.max-calls", &maxCalls)) &&
        maxCalls > 0) {
      mMaxCalls = uint32_t(maxCalls);
    }
  }
  return vemto::httpengine::MakeCategoryServices(mCategoryManager, NS_HTTPDWEBSERVICES_CATEGORY);
}

RefPtr<nsHttpdWebservicesProviderBasic> nsHttpdPostGenericWebservicesProvider::MakeResolver(
    nsIHttpdMethodProviderData* aData) {
  return new nsHttpdWebservicesProviderBasic(aData, mSessionManager, mCategoryManager,
                                             mInterfaceInfoManager);
}

#include "io/nsWebserverMemoryIOProvider.h"

#include "Log4Sequence.h"
#include "nsIIOService.h"
#include "nsServiceManagerUtils.h"

NS_IMPL_ADDREF(nsWebserverMemoryIOProvider)
NS_IMPL_RELEASE(nsWebserverMemoryIOProvider)
NS_IMPL_QUERY_INTERFACE(nsWebserverMemoryIOProvider, nsIWebserverMemoryIOProvider,
                        nsIWebserverIOProvider, nsISupportsWeakReference)

nsresult nsWebserverMemoryIOProvider::Init() {
  nsresult rv = NS_OK;
  mNetUtil = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  return rv;
}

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

// The table's operations are not built yet: the provider mounts empty.
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetTemporaryDirectory(nsIFile**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetSpec(nsACString& aSpec) {
  aSpec.Truncate();
  return NS_OK;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetMountPoint(nsAString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetMetadataDatabase(nsIFile**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::Init(nsIFile*, const nsACString&,
                                                const nsAString& aMountPoint, const nsAString&,
                                                bool, bool) {
  mMountPoint = aMountPoint;
  return NS_OK;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::Umount() { return NS_OK; }
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetChildEntries(const nsAString&,
                                                           nsISimpleEnumerator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetChilds(const nsAString&, nsISimpleEnumerator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::ConstructEntry(const nsAString&, bool,
                                                          nsIWebserverIOEntry*,
                                                          nsIWebserverIOEntry*,
                                                          nsIWebserverIOEntry**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

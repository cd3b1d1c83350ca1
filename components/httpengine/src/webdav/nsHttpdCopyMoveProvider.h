// COPY and MOVE: the request path onto the path of the Destination header,
// through a storage transaction (the request's lock's, else one of its
// own). Every check, of both ends, comes before anything is staged, so a
// refused request changes nothing, inside a lock's transaction too.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDCOPYMOVEPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDCOPYMOVEPROVIDER_H

#include "nsIHttpdMethodProvider.h"
#include "webdav/StorageChangeServices.h"

class nsHttpdCopyMoveProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  nsresult Init() { return mServices.Init(); }

 private:
  ~nsHttpdCopyMoveProvider() = default;

  struct Transfer;
  // Each step answers a refusal itself and reports it by `status` (0: go on).
  nsresult ReadRequest(nsIHttpdMethodProviderData* data, Transfer& transfer, uint16_t& status);
  nsresult CheckSource(nsIHttpdMethodProviderData* data, Transfer& transfer, uint16_t& status);
  nsresult CheckDestination(nsIHttpdMethodProviderData* data, Transfer& transfer, uint16_t& status);
  nsresult CheckChange(nsIHttpdMethodProviderData* data, Transfer& transfer, uint16_t& status);
  nsresult Stage(nsIHttpdMethodProviderData* data, const Transfer& transfer);

  vemto::httpengine::StorageChangeServices mServices;
};

#endif

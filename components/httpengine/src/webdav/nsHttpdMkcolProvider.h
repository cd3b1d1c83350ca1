// MKCOL: makes one new, empty collection through a storage transaction
// (the request's lock's, else one of its own). A request body is not
// understood: 415.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDMKCOLPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDMKCOLPROVIDER_H

#include "nsIHttpdMethodProvider.h"
#include "webdav/StorageChangeServices.h"

class nsHttpdMkcolProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  nsresult Init() { return mServices.Init(); }

 private:
  ~nsHttpdMkcolProvider() = default;

  vemto::httpengine::StorageChangeServices mServices;
};

#endif

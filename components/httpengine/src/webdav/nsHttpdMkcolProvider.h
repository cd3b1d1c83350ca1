// MKCOL: makes one new, empty collection through a storage transaction
// (the request's lock's, else one of its own). A request body is not
// understood: 415.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDMKCOLPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDMKCOLPROVIDER_H

#include "webdav/StorageChangeProvider.h"

class nsHttpdMkcolProvider final : public vemto::httpengine::StorageChangeProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

 private:
  ~nsHttpdMkcolProvider() = default;
};

#endif

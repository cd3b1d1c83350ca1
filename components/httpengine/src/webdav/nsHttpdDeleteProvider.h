// DELETE: removes a file, or a collection with its members, through a
// storage transaction (the request's lock's, else one of its own).
#ifndef HTTPENGINE_WEBDAV_NSHTTPDDELETEPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDDELETEPROVIDER_H

#include "webdav/StorageChangeProvider.h"

class nsHttpdDeleteProvider final : public vemto::httpengine::StorageChangeProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

 private:
  ~nsHttpdDeleteProvider() = default;
};

#endif

// DELETE: removes a file, or a collection with its members, through a
// storage transaction (the request's lock's, else one of its own).
#ifndef HTTPENGINE_WEBDAV_NSHTTPDDELETEPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDDELETEPROVIDER_H

#include "nsIHttpdMethodProvider.h"
#include "webdav/StorageChangeServices.h"

class nsHttpdDeleteProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  nsresult Init() { return mServices.Init(); }

 private:
  ~nsHttpdDeleteProvider() = default;

  vemto::httpengine::StorageChangeServices mServices;
};

#endif

// The base of a method that changes the storage tree with nothing but the
// services every such method binds (DELETE, MKCOL): they are bound once,
// when the provider is made.
#ifndef HTTPENGINE_WEBDAV_STORAGECHANGEPROVIDER_H
#define HTTPENGINE_WEBDAV_STORAGECHANGEPROVIDER_H

#include "nsIHttpdMethodProvider.h"
#include "webdav/StorageChangeServices.h"

namespace vemto::httpengine {

class StorageChangeProvider : public nsIHttpdMethodProvider {
 public:
  nsresult Init() { return mServices.Init(); }

 protected:
  virtual ~StorageChangeProvider() = default;

  StorageChangeServices mServices;
};

}  // namespace vemto::httpengine

#endif

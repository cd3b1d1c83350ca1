#include "webdav/LockKey.h"

#include "webdav/StorageNativePath.h"

namespace vemto::httpengine {

nsString LockKey(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                 nsIWebserverContext* aUser) {
  nsString key = DiskKey(aStorage, aPath, aUser);
  return key.IsEmpty() ? nsString(aPath) : key;
}

}  // namespace vemto::httpengine

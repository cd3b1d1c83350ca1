/*
 * Asks the storage helpers for a path's disk keys and falls back to the request path when they
 * give none.
 */
#include "webdav/LockKey.h"

#include "webdav/StorageNativePath.h"

namespace vemto::httpengine {

nsString LockKey(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                 nsIWebserverContext* aUser) {
  nsString key = DiskKey(aStorage, aPath, aUser);
  return key.IsEmpty() ? nsString(aPath) : key;
}

std::vector<nsString> LockKeys(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                               nsIWebserverContext* aUser) {
  std::vector<nsString> keys = DiskKeys(aStorage, aPath, aUser);
  // Callers can thus rely on at least one key.
  if (keys.empty()) keys.emplace_back(aPath);
  return keys;
}

}  // namespace vemto::httpengine

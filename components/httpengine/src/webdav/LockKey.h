// The path the lock table files a request path under: the file or folder it
// reaches on the disk, so that every spelling of one file (two storages over
// one folder, two mounts of one folder, a symbolic link) meets the same locks, as the change hold
// meets the same changes (ChangeHold.h).
#ifndef HTTPENGINE_WEBDAV_LOCKKEY_H
#define HTTPENGINE_WEBDAV_LOCKKEY_H

#include <vector>

#include "nsIWebserverContext.h"
#include "nsIWebserverIOManager.h"
#include "nsString.h"

namespace vemto::httpengine {

// The disk key of the path (StorageNativePath.h), the one a change holds
// it by, for a storage on the local file system; the request path itself
// otherwise.
nsString LockKey(nsIWebserverIOManager* storage, const nsAString& path, nsIWebserverContext* user);
// Every key a lock covering the path may be found under, LockKey's first:
// the path through each mount above the one it reaches too (DiskKeys).
std::vector<nsString> LockKeys(nsIWebserverIOManager* storage, const nsAString& path,
                               nsIWebserverContext* user);

}  // namespace vemto::httpengine

#endif

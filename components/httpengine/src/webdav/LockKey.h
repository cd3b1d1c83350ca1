// The path the lock table files a request path under: the file or folder it
// reaches on the disk, so that every spelling of one file (two storages over
// one folder, a symbolic link) meets the same locks, as the change hold
// meets the same changes (ChangeHold.h).
#ifndef HTTPENGINE_WEBDAV_LOCKKEY_H
#define HTTPENGINE_WEBDAV_LOCKKEY_H

#include "nsIWebserverContext.h"
#include "nsIWebserverIOManager.h"
#include "nsString.h"

namespace vemto::httpengine {

// "/." followed by the native path with its symbolic links resolved (of
// the path, or of its parent when the path does not exist; a last name
// linking to anything but a folder is kept, since changing the path changes
// the link) for a storage on the local file system; the request path itself
// otherwise. A request path
// never has a "." segment, so the two kinds never meet.
nsString LockKey(nsIWebserverIOManager* storage, const nsAString& path, nsIWebserverContext* user);

}  // namespace vemto::httpengine

#endif

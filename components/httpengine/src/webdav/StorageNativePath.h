// What a storage path reaches on the local disk, for the checks that must
// tell two spellings of one file apart from two files: the change hold and
// the lock table.
#ifndef HTTPENGINE_WEBDAV_STORAGENATIVEPATH_H
#define HTTPENGINE_WEBDAV_STORAGENATIVEPATH_H

#include <vector>

#include "nsIWebserverContext.h"
#include "nsIWebserverIOManager.h"
#include "nsString.h"
#include "webdav/ChangeHold.h"

namespace vemto::httpengine {

// The native path of what `path` names through its storage, as `user` sees
// it outside any transaction, when the storage is on the local file system
// (a path no storage holds yet answers with the entry it would be made
// through); false otherwise.
bool StorageNativePath(nsIWebserverIOManager* storage, const nsAString& path,
                       nsIWebserverContext* user, nsACString& native);

// The key of what the absolute native path `native` reaches: "/." followed
// by its one spelling (DiskSpelling.h), each byte one character so that
// names that are not UTF-8 stay apart. Keys of a folder and of what it
// holds nest as request paths do; a request path never has a "." segment,
// so the two kinds never meet. Empty for a path that is not absolute.
nsString DiskKey(const nsACString& native);
// The keys of each of its spellings (DiskSpellings), DiskKey's first:
// what a lock on any of them covers, it covers. Empty for a path that is
// not absolute.
std::vector<nsString> DiskKeys(const nsACString& native);
// The same for what `path` names through its storage; empty when the
// storage is not on the local file system.
nsString DiskKey(nsIWebserverIOManager* storage, const nsAString& path, nsIWebserverContext* user);
std::vector<nsString> DiskKeys(nsIWebserverIOManager* storage, const nsAString& path,
                               nsIWebserverContext* user);

// The request path `path` held with the disk keys of what it reaches
// (DiskKeys; none for a storage off the local file system).
HeldPath HeldPathWithKeys(const nsAString& path, std::vector<nsString> keys);
// `path` as a change holds it: with its disk keys when its storage is on
// the local file system.
HeldPath HeldPathOf(nsIWebserverIOManager* storage, const nsAString& path,
                    nsIWebserverContext* user);

}  // namespace vemto::httpengine

#endif

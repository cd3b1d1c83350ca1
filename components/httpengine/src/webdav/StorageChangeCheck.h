// The one answer to "may this request change the storage here": a request
// without an authenticated user may change nothing unless the preference
// allows anonymous writes; then the storage security service, when there
// is one, decides for the path and the user.
#ifndef HTTPENGINE_WEBDAV_STORAGECHANGECHECK_H
#define HTTPENGINE_WEBDAV_STORAGECHANGECHECK_H

#include "nsString.h"

class nsIPrefBranch;
class nsIWebserverContext;
class nsIWebserverSecurity;

namespace vemto::httpengine {

inline constexpr char kAnonymousWritesPref[] = "vemto.webserver.httpd.anonymous-writes";

enum class StorageChange {
  Create,  // a new file or collection, a copy's or a move's destination
  Rename,  // a move within the path's own directory
  Delete,  // a removal, or an existing destination that is replaced
  Write,   // new contents for an existing file
};

// False means 403. `security` and `prefs` may be null (no service: the
// preference alone decides; no preferences: anonymous writes stay off). A
// failed call of the service counts as a refusal.
bool CheckStorageChange(StorageChange change, const nsAString& path, nsIWebserverContext* context,
                        nsIWebserverSecurity* security, nsIPrefBranch* prefs);

}  // namespace vemto::httpengine

#endif

// The Location of a redirect to a path of this server (301 to a
// directory's "/", 303 of the root): one routine for every provider that
// redirects.
#ifndef HTTPENGINE_FILES_REDIRECTLOCATION_H
#define HTTPENGINE_FILES_REDIRECTLOCATION_H

#include "nsIHttpdMethodProviderData.h"
#include "nsString.h"

namespace vemto::httpengine {

// Sets `location` to the scheme of the connection, the request's Host and
// `path` (already escaped). A Host outside host[:port] syntax is not copied:
// the Location is then `path` alone, which clients resolve against the
// request. False, with `location` empty, when the request has no Host: the
// redirect then goes without a Location.
bool RedirectLocation(const nsIHttpdMethodProviderData* data, const nsACString& path,
                      nsACString& location);

// Sets the redirect's status and, where RedirectLocation gives one, its
// Location.
nsresult SetRedirect(const nsIHttpdMethodProviderData* data, uint16_t status,
                     const nsACString& path);

}  // namespace vemto::httpengine

#endif

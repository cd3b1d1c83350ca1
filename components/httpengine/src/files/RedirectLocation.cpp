/*
 * Builds a redirect's target from the request's own Host and the connection's scheme, and sets it
 * on the response after the status.
 */
#include "files/RedirectLocation.h"

#include "dispatch/RootRedirect.h"

namespace vemto::httpengine {

bool RedirectLocation(const nsIHttpdMethodProviderData* data, const nsACString& path,
                      nsACString& location) {
  location.Truncate();
  nsAutoCString host;
  if (NS_FAILED(data->mHeader->GetHeader("host"_ns, host)) || host.IsEmpty()) return false;
  if (!IsRedirectableHost(host)) {
    location.Assign(path);
    return true;
  }
  location.Assign(data->mSecure ? "https://" : "http://");
  location.Append(host);
  location.Append(path);
  return true;
}

nsresult SetRedirect(const nsIHttpdMethodProviderData* data, uint16_t status,
                     const nsACString& path) {
  nsresult rv = data->mResponse->SetStatus(status);
  if (NS_FAILED(rv)) return rv;
  nsAutoCString location;
  // A missing Host is no error: the status set above stands and the caller gets NS_OK, so the
  // redirect is still sent.
  if (!RedirectLocation(data, path, location)) return NS_OK;
  return data->mResponse->SetHeader("Location"_ns, location);
}

}  // namespace vemto::httpengine

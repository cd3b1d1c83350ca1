// The method provider of every POST: hands the request to the POST provider
// that category vemto.httpd.post-providers names for its media type, and
// answers it like a GET when there is none. Paths under "/.admin/.proxy" go
// to the forwarding proxy.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTPROVIDER_H

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIMIMEService.h"
#include "nsString.h"

class nsIHttpdHeader;

class nsHttpdPostProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  // Binds the services and makes every registered POST provider exist.
  nsresult Init();

  // The type the MIME service gives the path's extension; a failure when
  // the path has none or the type is unknown.
  nsresult GetContentType(nsIHttpdHeader* aHeader, nsACString& aType);

 private:
  ~nsHttpdPostProvider() = default;

  // The request's media type, normalised; empty when it has none.
  nsCString MediaTypeOf(nsIHttpdHeader* aHeader);
  nsresult DealLikeGet(nsIHttpdMethodProviderData* aData);

  // Written by Init only.
  nsCOMPtr<nsICategoryManager> mCategoryManager;
  nsCOMPtr<nsIMIMEService> mMimeService;
};

#endif

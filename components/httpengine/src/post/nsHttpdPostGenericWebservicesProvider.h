// What the web-service POST providers share: the services a remote call
// needs, bound once, and the per-request call-target resolver.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTGENERICWEBSERVICESPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTGENERICWEBSERVICESPROVIDER_H

#include <cstdint>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdWebservices.h"
#include "nsIInterfaceInfoManager.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverSessionManager.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

class nsHttpdPostGenericWebservicesProvider : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // The most calls one batch may hold when the preference does not say.
  static constexpr uint32_t kDefaultMaxCalls = 256;

  // Binds the services and makes every web service exist before the first
  // remote call.
  virtual nsresult Init();

 protected:
  virtual ~nsHttpdPostGenericWebservicesProvider() = default;

  // The call targets of one request; Detach them when the request ends.
  RefPtr<nsHttpdWebservicesProviderBasic> MakeResolver(nsIHttpdMethodProviderData* aData);

  // Written by Init only.
  nsCOMPtr<nsICategoryManager> mCategoryManager;
  nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIInterfaceInfoManager> mInterfaceInfoManager;
  nsCOMPtr<nsIHttpdWebservices> mDispatcher;
  // "vemto.webserver.httpd.webservices.max-calls".
  uint32_t mMaxCalls = kDefaultMaxCalls;
};

#endif

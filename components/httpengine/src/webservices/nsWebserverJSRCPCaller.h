// What a script provider is given for further remote calls: each Rpc runs
// its call through the dispatcher on the shared thread pool, with the
// context the script names as the pool thread's user, and delivers the
// answer to the script's observer on the main thread.
#ifndef HTTPENGINE_WEBSERVICES_NSWEBSERVERJSRCPCALLER_H
#define HTTPENGINE_WEBSERVICES_NSWEBSERVERJSRCPCALLER_H

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "nsIHttpdWebservices.h"
#include "nsIWebserverJsProvider.h"

class nsHttpdWebservices;

class nsWebserverJSRCPCaller final : public nsIWebserverJSRCPCaller {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERJSRCPCALLER

  // `aPool` may be null: every Rpc is then refused.
  nsWebserverJSRCPCaller(nsHttpdWebservices* aDispatcher, nsIHttpdWebservicesProvider* aProvider,
                         nsIEventTarget* aPool);

 private:
  ~nsWebserverJSRCPCaller() = default;

  const RefPtr<nsHttpdWebservices> mDispatcher;
  const nsCOMPtr<nsIHttpdWebservicesProvider> mProvider;
  const nsCOMPtr<nsIEventTarget> mPool;
};

#endif

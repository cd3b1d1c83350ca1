// Proxy settings.
#ifndef DEVICESETTINGS_PROXY_UIPROXY_H
#define DEVICESETTINGS_PROXY_UIPROXY_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIProxy.h"

class uiProxy final : public uiIProxy, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIPROXY

  uiProxy();

 private:
  ~uiProxy() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

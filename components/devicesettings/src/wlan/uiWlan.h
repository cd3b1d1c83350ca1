// WLAN settings: the IP settings of the first wireless adapter and its
// connection settings, whose pre-shared key callers never read.
#ifndef DEVICESETTINGS_WLAN_UIWLAN_H
#define DEVICESETTINGS_WLAN_UIWLAN_H

#include "ipsettings/IpSettings.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIWlan.h"

class uiWlan final : public uiIWlan, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIWLAN

  uiWlan();

 private:
  ~uiWlan() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
  const vemto::devicesettings::IpSettings mIp;
};

#endif

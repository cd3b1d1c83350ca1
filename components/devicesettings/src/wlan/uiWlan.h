// WLAN settings: the IP settings of the first wireless adapter and its
// connection settings, whose pre-shared key callers never read.
#ifndef DEVICESETTINGS_WLAN_UIWLAN_H
#define DEVICESETTINGS_WLAN_UIWLAN_H

#include "ipsettings/IpSettings.h"
#include "uiIWlan.h"

class uiWlan final : public uiIWlan, public vemto::devicesettings::IpSettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIWLAN

  uiWlan();

 private:
  ~uiWlan() = default;
};

#endif

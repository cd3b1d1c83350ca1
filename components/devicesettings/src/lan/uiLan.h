// Wired LAN settings: the IP settings of the first wired adapter and its
// 802.1X connection settings.
#ifndef DEVICESETTINGS_LAN_UILAN_H
#define DEVICESETTINGS_LAN_UILAN_H

#include "ipsettings/IpSettings.h"
#include "uiILan.h"

class uiLan final : public uiILan, public vemto::devicesettings::IpSettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIILAN

  uiLan();

 private:
  ~uiLan() = default;
};

#endif

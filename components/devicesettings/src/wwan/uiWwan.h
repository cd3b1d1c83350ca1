// WWAN settings: the IP settings of the first mobile adapter and the
// values it takes as they are.
#ifndef DEVICESETTINGS_WWAN_UIWWAN_H
#define DEVICESETTINGS_WWAN_UIWWAN_H

#include "ipsettings/IpSettings.h"
#include "uiIWwan.h"

class uiWwan final : public uiIWwan, public vemto::devicesettings::IpSettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIWWAN

  uiWwan();

 private:
  ~uiWwan() = default;
};

#endif

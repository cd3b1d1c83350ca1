// System settings: device information, date, time zone, reboot.
#ifndef DEVICESETTINGS_SYSTEM_UISYSTEM_H
#define DEVICESETTINGS_SYSTEM_UISYSTEM_H

#include "common/SettingsLogger.h"
#include "uiISystem.h"

class uiSystem final : public uiISystem, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIISYSTEM

 private:
  ~uiSystem() = default;
};

#endif

// System settings: device information, date, time zone, reboot.
#ifndef DEVICESETTINGS_SYSTEM_UISYSTEM_H
#define DEVICESETTINGS_SYSTEM_UISYSTEM_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiISystem.h"

class uiSystem final : public uiISystem, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIISYSTEM

  uiSystem();

 private:
  ~uiSystem() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

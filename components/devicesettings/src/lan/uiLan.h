// Wired LAN settings.
#ifndef DEVICESETTINGS_LAN_UILAN_H
#define DEVICESETTINGS_LAN_UILAN_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiILan.h"

class uiLan final : public uiILan, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIILAN

  uiLan();

 private:
  ~uiLan() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

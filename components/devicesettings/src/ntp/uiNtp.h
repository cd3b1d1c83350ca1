// NTP settings.
#ifndef DEVICESETTINGS_NTP_UINTP_H
#define DEVICESETTINGS_NTP_UINTP_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiINtp.h"

class uiNtp final : public uiINtp, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIINTP

  uiNtp();

 private:
  ~uiNtp() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

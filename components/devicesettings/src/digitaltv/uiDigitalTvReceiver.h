// The digital-TV receiver.
#ifndef DEVICESETTINGS_DIGITALTV_UIDIGITALTVRECEIVER_H
#define DEVICESETTINGS_DIGITALTV_UIDIGITALTVRECEIVER_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIDigitalTvReceiver.h"

class uiDigitalTvReceiver final : public uiIDigitalTvReceiver, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIDIGITALTVRECEIVER

  uiDigitalTvReceiver();

 private:
  ~uiDigitalTvReceiver() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

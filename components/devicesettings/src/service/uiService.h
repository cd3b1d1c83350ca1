// The settings root service, one per process.
#ifndef DEVICESETTINGS_SERVICE_UISERVICE_H
#define DEVICESETTINGS_SERVICE_UISERVICE_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "uiIService.h"

class uiService final : public uiIService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIISERVICE

  uiService();

 private:
  ~uiService() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

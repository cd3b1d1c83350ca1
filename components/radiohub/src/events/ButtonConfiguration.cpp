// The button enables a page of the player sets for a paired e-paper device,
// sent to the web-server process that holds the devices.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsIObserverService.h"
#include "nsIPropertyBag.h"
#include "nsServiceManagerUtils.h"
#include "vemto/JsonUtils.h"

NS_IMETHODIMP nsRadioHub::SetButtonConfiguration(nsIPropertyBag* aConfig) {
  HUB_TRACE_BEGIN();
  if (IsWebServerProcess()) return RefuseInWebServer();
  NS_ENSURE_ARG_POINTER(aConfig);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsAutoCString json;
  nsresult rv = JsonUtils::serializeToJSON(aConfig, json);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "String from bag :%s", json.get());
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->NotifyObservers(nullptr, "radioHub.setButtonConfiguration",
                                  NS_ConvertUTF8toUTF16(json).get());
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

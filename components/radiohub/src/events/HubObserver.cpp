// The topics the hub observes: the host's shutdown, and what each process
// sends the other, acted on only in the process it is meant for.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"

NS_IMETHODIMP nsRadioHub::Observe(nsISupports*, const char* aTopic, const char16_t* aData) {
  const nsDependentCString topic(aTopic ? aTopic : "");
  LOG4_DEBUG(mLogger, "Begin %s topic %s", "Observe", topic.get());
  if (topic.EqualsLiteral("xpcom-shutdown") || topic.EqualsLiteral("quit-application"))
    LOG4_DEBUG(mLogger, "xpcom-shutdown || quit-application");
  if (topic.EqualsLiteral("xpcom-shutdown")) ReleaseRunningParts(false);
  const NS_ConvertUTF16toUTF8 data(aData ? aData : u"");
  if (IsWebServerProcess()) {
    LOG4_DEBUG(mLogger, "Gecko Process type observe");
    if (topic.EqualsLiteral("radioHub.setButtonConfiguration")) {
      LOG4_DEBUG(mLogger, "radioHub setButtonConfiguration");
      // Its failures are logged where they arise; the sender is elsewhere.
      GeckoSetButtonConfiguration(data);
    }
  } else {
    LOG4_DEBUG(mLogger, "Tarsilo Process type observe");
    if (topic.EqualsLiteral("radioHub.tavrinStatusById")) {
      LOG4_DEBUG(mLogger, "radioHub tavrinStatusById");
      nsresult rv = SetTavrinStatus(data);
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (topic.EqualsLiteral("radioHub.sensorEvent")) {
      LOG4_DEBUG(mLogger, "radioHub sensorEvent");
      nsresult rv = SendSensorEvent(data);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  LOG4_DEBUG(mLogger, "End %s", "Observe");
  return NS_OK;
}

// The page's listener and the sensor events of the web-server process.
#include <prprf.h>

#include "events/nsTrsEventSensor.h"
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"

namespace {

constexpr char kIdPrefix[] = "SensorID:";  // its letters are not checked
constexpr uint32_t kIdStart = sizeof kIdPrefix - 1;
constexpr char kSeparator[] = ",SensorData:";
// Sensor ids reach the page with bit 27 set.
constexpr uint32_t kSensorIdBase = 0x08000000;

}  // namespace

NS_IMETHODIMP nsRadioHub::AddListener(nsITrsEventHandler* aListener) {
  mListener = aListener;
  return NS_OK;
}

nsresult nsRadioHub::SendSensorEvent(const nsACString& aText) {
  HUB_TRACE_BEGIN();
  if (IsWebServerProcess()) return RefuseInWebServer();
  const nsCString text(aText);
  LOG4_DEBUG(mLogger, "Notification string %s", text.get());

  const int32_t separator = text.Find(kSeparator);
  if (separator == kNotFound || separator < int32_t(kIdStart) + 1) {
    LOG4_ERROR(mLogger, "Notification string has bad syntax");
    return NS_ERROR_FAILURE;
  }
  const nsCString idText(Substring(text, kIdStart, separator - kIdStart));
  PRInt32 id = 0;
  const nsresult rv = PR_sscanf(idText.get(), "%i", &id) == 1 ? NS_OK : NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  if (id < 1 || id > int32_t(kMaxPairedDevices)) {
    LOG4_ERROR(mLogger, "Bad sensor id %d, can't send event.", id);
    return NS_ERROR_FAILURE;
  }
  // The data follows the separator matched above, even when the data
  // itself holds "SensorData:".
  const NS_ConvertUTF8toUTF16 data(Substring(text, separator + sizeof kSeparator - 1));

  RefPtr<nsTrsEventSensor> event = new nsTrsEventSensor(
      "SensorEvent"_ns, static_cast<nsIRadioHub*>(this), NS_OK, kSensorIdBase + id, data);
  if (!mListener) {
    LOG4_ERROR(mLogger, "TrsEventHandler not initialize");
    return NS_ERROR_FAILURE;
  }
  const nsCOMPtr<nsITrsEventHandler> listener = mListener;  // it may replace itself
  const nsresult handled = listener->HandleEvent(static_cast<nsITrsEventSensor*>(event));
  NS_ENSURE_SUCCESS(handled, handled);
  HUB_TRACE_END();
  return NS_OK;
}

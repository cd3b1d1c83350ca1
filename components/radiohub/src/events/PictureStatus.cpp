// The current device's picture status, sent to the player process as
// "TavrinId:<id>,BaseUri:0,Etag:<etag>,UpdateTime:<time>".
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/dateUtil.h"

namespace {

// The text is read label by label on the other side: a field that could
// hold "," or a label would change what it reads. An etag is 8
// hexadecimal digits.
bool IsEtag(const nsACString& aEtag) {
  if (aEtag.Length() != 8) return false;
  for (uint32_t i = 0; i < 8; ++i) {
    const char c = aEtag.CharAt(i);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A time in the hub's own form: UTC to the second, "2026-01-02T03:04:05Z".
bool IsHubTime(const nsACString& aTime) {
  PRExplodedTime time{};
  nsAutoCString again;
  return !aTime.IsEmpty() && aTime.Last() == 'Z' &&
         NS_SUCCEEDED(dateUtil::parseIsoDateTime(aTime, &time)) &&
         NS_SUCCEEDED(dateUtil::formatIsoDateTime(time, again, true)) && again.Equals(aTime);
}

}  // namespace

nsresult nsRadioHub::NotifyTarsiloProcessPictureStatus() {
  HUB_TRACE_BEGIN();
  NS_ENSURE_TRUE(mConnectedTavrin, NS_ERROR_NOT_INITIALIZED);
  const Tavrin& device = *mConnectedTavrin;
  nsAutoCString etag, time;
  if (IsEtag(device.pictureEtag))
    etag = device.pictureEtag;
  else if (!device.pictureEtag.IsEmpty())
    LOG4_ERROR(mLogger, "Picture etag of tavrin %s is no etag: sent empty", device.id.get());
  if (IsHubTime(device.pictureUpdateTime))
    time = device.pictureUpdateTime;
  else if (!device.pictureUpdateTime.IsEmpty())
    LOG4_ERROR(mLogger, "Picture update time of tavrin %s is no UTC time: sent empty",
               device.id.get());
  nsAutoCString text("TavrinId:"_ns);
  text.Append(device.id);
  text.AppendLiteral(",BaseUri:0,Etag:");
  text.Append(etag);
  text.AppendLiteral(",UpdateTime:");
  text.Append(time);
  LOG4_DEBUG(mLogger, "notifyStr %s", text.get());
  nsresult rv = NS_OK;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->NotifyObservers(nullptr, "radioHub.tavrinStatusById",
                                  NS_ConvertUTF8toUTF16(text).get());
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// The current device's picture status, sent to the player process as
// "TavrinId:<id>,BaseUri:0,Etag:<etag>,UpdateTime:<time>", and stored there
// on the device's slot for the file synchronisation query.
#include <prprf.h>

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

// The value after the first `aKeyword` of the text: up to the next comma,
// or with `aToEnd` to the end of the text. False when the keyword, or the
// comma, is not there.
bool ReadField(const nsCString& aText, const char* aKeyword, bool aToEnd, nsACString& aValue) {
  const int32_t keyword = aText.Find(aKeyword);
  if (keyword == kNotFound) return false;
  const uint32_t start = uint32_t(keyword) + uint32_t(strlen(aKeyword));
  if (aToEnd) {
    aValue = Substring(aText, start);
    return true;
  }
  const int32_t comma = aText.FindChar(',', start);
  if (comma == kNotFound) return false;
  aValue = Substring(aText, start, uint32_t(comma) - start);
  return true;
}

// A number as the text's writer may have put it, read the way "%i" does.
bool ReadNumber(const nsACString& aText, int32_t* aNumber) {
  PRInt32 number = 0;
  if (PR_sscanf(PromiseFlatCString(aText).get(), "%i", &number) != 1) return false;
  *aNumber = number;
  return true;
}

}  // namespace

nsresult nsRadioHub::SetTavrinStatus(const nsACString& aStatus) {
  HUB_TRACE_BEGIN();
  if (IsWebServerProcess()) return RefuseInWebServer();
  const nsCString text(aStatus);
  LOG4_DEBUG(mLogger, "Notification string %s", text.get());
  // The writer always sends the four fields with their commas: a text
  // without one of them is no status, and none of it is stored.
  nsAutoCString idText, typeText, etag, time;
  const bool complete =
      ReadField(text, "TavrinId:", false, idText) && ReadField(text, "BaseUri:", false, typeText) &&
      ReadField(text, "Etag:", false, etag) && ReadField(text, "UpdateTime:", true, time);
  if (!complete) {
    LOG4_ERROR(mLogger, "Picture status lacks a field: nothing stored");
    return NS_ERROR_FAILURE;
  }
  for (const auto& [word, value] : {std::pair{"TavrinId:", &idText},
                                    {"BaseUri:", &typeText},
                                    {"Etag:", &etag},
                                    {"UpdateTime:", &time}})
    LOG4_DEBUG(mLogger, "Word %s value %s ", word, value->get());
  int32_t id = 0;
  nsresult rv = ReadNumber(idText, &id) ? NS_OK : NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  // The player's hub is read by callers on other threads (file queries).
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (id < 1 || id > int32_t(kMaxPairedDevices) || uint32_t(id) > mTavrins.size() ||
      !mTavrins[id - 1]) {
    LOG4_ERROR(mLogger, "No tavrin of id %d, can't get status.", id);
    return NS_ERROR_FAILURE;
  }
  int32_t type = 0;
  rv = ReadNumber(typeText, &type) ? NS_OK : NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "length %d endPos %d  startPos %d", int32_t(time.Length()),
             int32_t(text.Length()), int32_t(text.Length() - time.Length()));
  if (type != kPictureBaseUri) {
    LOG4_ERROR(mLogger, "File type is unknown Event unknown");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Base URI is TAVRIN_SCREENSHOT fileEtag %s update time %s ", etag.get(),
             time.get());
  Tavrin& device = *mTavrins[id - 1];
  device.mPictureEtag = etag;
  device.mLastPictureTs = time;
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::NotifyTarsiloProcessPictureStatus() {
  HUB_TRACE_BEGIN();
  NS_ENSURE_TRUE(mConnectedTavrin, NS_ERROR_NOT_INITIALIZED);
  const Tavrin& device = *mConnectedTavrin;
  nsAutoCString etag, time;
  if (IsEtag(device.mPictureEtag))
    etag = device.mPictureEtag;
  else if (!device.mPictureEtag.IsEmpty())
    LOG4_ERROR(mLogger, "Picture etag of tavrin %s is no etag: sent empty", device.mId.get());
  if (IsHubTime(device.mLastPictureTs))
    time = device.mLastPictureTs;
  else if (!device.mLastPictureTs.IsEmpty())
    LOG4_ERROR(mLogger, "Picture update time of tavrin %s is no UTC time: sent empty",
               device.mId.get());
  nsAutoCString text("TavrinId:"_ns);
  text.Append(device.mId);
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

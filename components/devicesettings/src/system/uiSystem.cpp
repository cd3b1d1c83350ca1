// The device as a whole: its host name (kept by the device-information
// service), its time zone and date (kept by the clock), and the reboot.
#include "system/uiSystem.h"

#include "Log4Sequence.h"
#include "common/AdapterChange.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "nsIDeviceInformation.h"
#include "nsISystemClock.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "system/RebootRequest.h"
#include "vemto/ClassInfo.h"
#include "vemto/dateUtil.h"

namespace {

nsresult GetClock(nsISystemClock** aClock) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemClock> clock = do_GetService(NS_SYSTEMCLOCK_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv) && !clock) rv = NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  clock.forget(aClock);
  return NS_OK;
}

nsresult GetDeviceInformation(nsIDeviceInformation** aInformation) {
  nsresult rv = NS_OK;
  const nsCID cid = NS_DEVICEINFORMATION_CID;
  nsCOMPtr<nsIDeviceInformation> information = do_GetService(cid, &rv);
  if (NS_SUCCEEDED(rv) && !information) rv = NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  information.forget(aInformation);
  return NS_OK;
}

// Whether the clock lists `aZone` among its time zones: a zone names a file
// of the zone database, so no other text may reach the clock.
nsresult IsListedZone(nsISystemClock* aClock, const nsACString& aZone, bool* aListed) {
  uint32_t count = 0;
  char** zones = nullptr;
  nsresult rv = aClock->GetSupportedTimezones(&count, &zones);
  NS_ENSURE_SUCCESS(rv, rv);
  *aListed = false;
  for (uint32_t i = 0; i < count; ++i)
    if (zones[i] && aZone.Equals(zones[i])) *aListed = true;
  if (zones) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, zones);
  return NS_OK;
}

// Whether `aDate` is a date the clock takes: "YYYY-MM-DD hh:mm:ss", a day
// the month has and a time of the day.
bool IsClockDate(const nsACString& aDate) {
  constexpr uint32_t kLength = 19;
  if (aDate.Length() != kLength || aDate.CharAt(10) != ' ') return false;
  nsAutoCString iso(aDate);
  iso.BeginWriting()[10] = 'T';
  PRExplodedTime fields;
  return NS_SUCCEEDED(dateUtil::parseIsoDateTime(iso, &fields));
}

}  // namespace

NS_IMPL_CLASSINFO(uiSystem, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UISYSTEM_CID,
                  uiISystem)
NS_IMPL_ISUPPORTS_CI(uiSystem, uiISystem)

// Only the host name is known here; the other four strings stay as given.
NS_IMETHODIMP uiSystem::GetDeviceInfos(nsACString& aHostName, nsACString&, nsACString&, nsACString&,
                                       nsACString&) {
  nsCOMPtr<nsIDeviceInformation> information;
  nsresult rv = GetDeviceInformation(getter_AddRefs(information));
  if (NS_FAILED(rv)) return rv;
  rv = information->GetHostName(aHostName);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP uiSystem::SetDeviceInfos(const nsACString& aHostName) {
  // The name reaches the platform as a C string, which would keep it cut.
  if (vemto::devicesettings::HasNul(aHostName)) return NS_ERROR_INVALID_ARG;
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsIDeviceInformation> information;
  nsresult rv = GetDeviceInformation(getter_AddRefs(information));
  if (NS_FAILED(rv)) return rv;
  return change.Keep(information->SetHostName(aHostName));
}

NS_IMETHODIMP uiSystem::GetDate(nsACString& aZone, nsACString& aDate) {
  nsCOMPtr<nsISystemClock> clock;
  nsresult rv = GetClock(getter_AddRefs(clock));
  if (NS_FAILED(rv)) return rv;
  rv = clock->GetTimezone(aZone);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "zoneinfo = %s", nsCString(aZone).get());
  rv = clock->GetDate(aDate);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "date = %s", nsCString(aDate).get());
  return NS_OK;
}

NS_IMETHODIMP uiSystem::SetDate(const nsACString& aZone, const nsACString& aDate) {
  // Zone and date reach the clock's state together, or neither does.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemClock> clock;
  nsresult rv = GetClock(getter_AddRefs(clock));
  if (NS_FAILED(rv)) return rv;
  bool listed = false;
  rv = IsListedZone(clock, aZone, &listed);
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(listed, NS_ERROR_INVALID_ARG);
  // The date is local time of the new zone, so the zone is set first; a
  // date that cannot be set must not leave the zone changed.
  NS_ENSURE_TRUE(IsClockDate(aDate), NS_ERROR_INVALID_ARG);
  LOG4_DEBUG(mLogger, "zoneinfo = %s", nsCString(aZone).get());
  rv = clock->SetTimezone(aZone);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "date = %s", nsCString(aDate).get());
  rv = change.Keep(clock->SetDate(aDate));
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "ERROR");
    return rv;
  }
  LOG4_DEBUG(mLogger, "SetDate");
  return NS_OK;
}

NS_IMETHODIMP uiSystem::Reboot() { return vemto::devicesettings::RequestReboot(mLogger); }

NS_IMETHODIMP uiSystem::GetSupportedTimezones(uint32_t* aCount, char*** aZones) {
  nsCOMPtr<nsISystemClock> clock;
  nsresult rv = GetClock(getter_AddRefs(clock));
  if (NS_FAILED(rv)) return rv;
  return clock->GetSupportedTimezones(aCount, aZones);
}

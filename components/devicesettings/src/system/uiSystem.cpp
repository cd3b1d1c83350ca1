#include "system/uiSystem.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiSystem, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UISYSTEM_CID,
                  uiISystem)
NS_IMPL_ISUPPORTS_CI(uiSystem, uiISystem)

uiSystem::uiSystem() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiSystem::GetDeviceInfos(nsACString&, nsACString&, nsACString&, nsACString&,
                                       nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiSystem::SetDeviceInfos(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiSystem::GetDate(nsACString&, nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiSystem::SetDate(const nsACString&, const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiSystem::Reboot(void) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiSystem::GetSupportedTimezones(uint32_t*, char***) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

#include "wlan/uiWlan.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiWlan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIWLAN_CID, uiIWlan)
NS_IMPL_ISUPPORTS_CI(uiWlan, uiIWlan)

uiWlan::uiWlan() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiWlan::GetInterfaceName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetIPv4Mac(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetIsStatic(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::SetIsStatic(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetAdapterFlag(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::SetAdapterFlag(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetIsPresent(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetIgmpVersion(uint16_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::SetIgmpVersion(uint16_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetIPv4StaticAddress(nsACString&, nsACString&, nsACString&, bool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiWlan::SetIPv4StaticAddress(const nsACString&, const nsACString&, const nsACString&,
                                           bool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiWlan::WlanOperation1(uint32_t, uint32_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::WlanOperation2(uint32_t, uint32_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWlan::GetConnectionSettings(nsACString&, bool*, int16_t*, int16_t*, int16_t*,
                                            int16_t*, int16_t*, int16_t*, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiWlan::SetConnectionSettings(const nsACString&, bool, int16_t, int16_t, int16_t,
                                            int16_t, int16_t, int16_t, const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

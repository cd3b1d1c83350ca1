#include "lan/uiLan.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiLan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UILAN_CID, uiILan)
NS_IMPL_ISUPPORTS_CI(uiLan, uiILan)

uiLan::uiLan() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiLan::GetInterfaceName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::GetIPv4Mac(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::GetIsStatic(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::SetIsStatic(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::GetIgmpVersion(uint16_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::SetIgmpVersion(uint16_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::GetIPv4StaticAddress(nsACString&, nsACString&, nsACString&, bool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiLan::SetIPv4StaticAddress(const nsACString&, const nsACString&, const nsACString&,
                                          bool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiLan::GetConnectionSettings(int16_t*, int16_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiLan::SetConnectionSettings(int16_t, int16_t) { return NS_ERROR_NOT_IMPLEMENTED; }

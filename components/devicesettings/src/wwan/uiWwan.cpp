#include "wwan/uiWwan.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiWwan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIWWAN_CID, uiIWwan)
NS_IMPL_ISUPPORTS_CI(uiWwan, uiIWwan)

uiWwan::uiWwan() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiWwan::GetInterfaceName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::GetIPv4Mac(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::GetIsStatic(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::SetIsStatic(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::GetAdapterFlag(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::SetAdapterFlag(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::GetIsPresent(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::WwanOperation1(uint32_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::WwanOperation2(uint32_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::GetWwanString(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::SetWwanString(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiWwan::GetIPv4StaticAddress(nsACString&, nsACString&, nsACString&, bool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiWwan::SetIPv4StaticAddress(const nsACString&, const nsACString&, const nsACString&,
                                           bool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

#include "dns/uiDns.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiDns, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIDNS_CID, uiIDns)
NS_IMPL_ISUPPORTS_CI(uiDns, uiIDns)

uiDns::uiDns() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiDns::GetIsEnable(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDns::SetIsEnable(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDns::GetIsStatic(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDns::SetIsStatic(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDns::GetServer(nsACString&, nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDns::SetServer(const nsACString&, const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

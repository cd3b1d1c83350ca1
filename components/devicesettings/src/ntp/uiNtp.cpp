#include "ntp/uiNtp.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiNtp, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UINTP_CID, uiINtp)
NS_IMPL_ISUPPORTS_CI(uiNtp, uiINtp)

uiNtp::uiNtp() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiNtp::GetIsEnable(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiNtp::SetIsEnable(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiNtp::GetServer(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiNtp::SetServer(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }

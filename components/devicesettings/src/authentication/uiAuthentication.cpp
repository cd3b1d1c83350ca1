#include "authentication/uiAuthentication.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiAuthentication, nullptr, vemto::devicesettings::kClassInfoFlags,
                  NS_UIAUTHENTICATION_CID, uiIAuthentication)
NS_IMPL_ISUPPORTS_CI(uiAuthentication, uiIAuthentication)

uiAuthentication::uiAuthentication() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiAuthentication::GetUserAccess(nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAuthentication::SetUserAccess(const nsACString&, const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

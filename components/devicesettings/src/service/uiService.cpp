#include "service/uiService.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiService, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UISERVICE_CID,
                  uiIService)
NS_IMPL_ISUPPORTS_CI(uiService, uiIService)

uiService::uiService() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiService::GetAudio(uiIAudio**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetAudio(uiIAudio*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetAuthentication(uiIAuthentication**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetAuthentication(uiIAuthentication*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetDisplay(uiIDisplay**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetDisplay(uiIDisplay*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetDns(uiIDns**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetDns(uiIDns*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetLan(uiILan**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetLan(uiILan*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetNtp(uiINtp**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetNtp(uiINtp*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetVorndell(uiIVorndell**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetVorndell(uiIVorndell*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetProxy(uiIProxy**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetProxy(uiIProxy*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetSystem(uiISystem**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetSystem(uiISystem*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetWlan(uiIWlan**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetWlan(uiIWlan*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetWwan(uiIWwan**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::SetWwan(uiIWwan*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiService::GetDigitalTvReceiver(uiIDigitalTvReceiver**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiService::SetDigitalTvReceiver(uiIDigitalTvReceiver*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiService::Test(void) { return NS_ERROR_NOT_IMPLEMENTED; }

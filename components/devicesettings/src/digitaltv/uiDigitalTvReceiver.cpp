#include "digitaltv/uiDigitalTvReceiver.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiDigitalTvReceiver, nullptr, vemto::devicesettings::kClassInfoFlags,
                  NS_UIDIGITALTVRECEIVER_CID, uiIDigitalTvReceiver)
NS_IMPL_ISUPPORTS_CI(uiDigitalTvReceiver, uiIDigitalTvReceiver)

uiDigitalTvReceiver::uiDigitalTvReceiver() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiDigitalTvReceiver::GetIsPresent(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDigitalTvReceiver::ReceiverOperation1(uint32_t, uint32_t, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiDigitalTvReceiver::GetStatus(bool*, int32_t*, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiDigitalTvReceiver::GetServices(uint32_t*, char***, uint32_t**, uint32_t**,
                                               uint16_t**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiDigitalTvReceiver::GetSupportedCountries(uint32_t*, char***, char***) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiDigitalTvReceiver::StartScan(uint32_t) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiDigitalTvReceiver::ReceiverOperation2(uint32_t, uint32_t, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiDigitalTvReceiver::ReceiverOperation3(uint32_t, uint32_t, uint32_t, uint32_t,
                                                      uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

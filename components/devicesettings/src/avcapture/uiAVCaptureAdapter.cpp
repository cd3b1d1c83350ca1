#include "avcapture/uiAVCaptureAdapter.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiAVCaptureAdapter, nullptr, vemto::devicesettings::kClassInfoFlags,
                  NS_UIAVCAPTUREADAPTER_CID, uiIAVCaptureAdapter)
NS_IMPL_ISUPPORTS_CI(uiAVCaptureAdapter, uiIAVCaptureAdapter)

uiAVCaptureAdapter::uiAVCaptureAdapter() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiAVCaptureAdapter::GetIsPresent(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiAVCaptureAdapter::GetDeviceName(char**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation1(uint32_t, uint32_t, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation2(uint32_t, uint32_t, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation3(uint32_t, uint32_t, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation4(uint32_t, uint32_t, uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAVCaptureAdapter::GetAvailableAudioInputs(uint32_t*, uint32_t**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAVCaptureAdapter::GetAvailableVideoInputs(uint32_t*, uint32_t**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

#include "audio/uiAudio.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiAudio, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIAUDIO_CID,
                  uiIAudio)
NS_IMPL_ISUPPORTS_CI(uiAudio, uiIAudio)

uiAudio::uiAudio() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiAudio::GetAudioSettings(bool*, bool*, uint8_t*, uint8_t*, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAudio::SetAudioSettings(bool, bool, uint8_t, uint8_t, const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiAudio::GetSupportedOutputConnectors(uint32_t*, char***) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

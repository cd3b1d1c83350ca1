// Audio settings: the flags, level and choice of the audio connector.
#ifndef DEVICESETTINGS_AUDIO_UIAUDIO_H
#define DEVICESETTINGS_AUDIO_UIAUDIO_H

#include "common/SettingsLogger.h"
#include "uiIAudio.h"

class uiAudio final : public uiIAudio, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAUDIO

 private:
  ~uiAudio() = default;
  // The writes of SetAudioSettings, made inside its change.
  nsresult ApplyAudioSettings(bool aFlag1, bool aFlag2, uint8_t aLevel,
                              const nsACString& aConnectorName);
};

#endif

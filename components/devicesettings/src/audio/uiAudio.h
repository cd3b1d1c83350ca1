// Audio settings: the flags, level and choice of the audio connector.
#ifndef DEVICESETTINGS_AUDIO_UIAUDIO_H
#define DEVICESETTINGS_AUDIO_UIAUDIO_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIAudio.h"

class uiAudio final : public uiIAudio, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAUDIO

  uiAudio();

 private:
  ~uiAudio() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

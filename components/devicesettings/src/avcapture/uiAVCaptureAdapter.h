// The audio and video capture input, on the adapter found when the object
// is made.
#ifndef DEVICESETTINGS_AVCAPTURE_UIAVCAPTUREADAPTER_H
#define DEVICESETTINGS_AVCAPTURE_UIAVCAPTUREADAPTER_H

#include "common/SettingsLogger.h"
#include "nsCOMPtr.h"
#include "nsISystemAdapterAVCapture.h"
#include "uiIAVCaptureAdapter.h"

class uiAVCaptureAdapter final : public uiIAVCaptureAdapter,
                                 public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAVCAPTUREADAPTER

  uiAVCaptureAdapter();

 private:
  virtual ~uiAVCaptureAdapter() = default;

  const nsCOMPtr<nsISystemAdapterAVCapture> mAdapter;  // found when made; null: none
};

#endif

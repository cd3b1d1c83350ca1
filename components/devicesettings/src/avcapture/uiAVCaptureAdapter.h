// The audio and video capture input, on the adapter found when the object
// is made.
#ifndef DEVICESETTINGS_AVCAPTURE_UIAVCAPTUREADAPTER_H
#define DEVICESETTINGS_AVCAPTURE_UIAVCAPTUREADAPTER_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsISystemAdapterAVCapture.h"
#include "nsWeakReference.h"
#include "uiIAVCaptureAdapter.h"

class uiAVCaptureAdapter final : public uiIAVCaptureAdapter, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAVCAPTUREADAPTER

  uiAVCaptureAdapter();

 private:
  virtual ~uiAVCaptureAdapter() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;               // "ui"; null: the object logs nothing
  const nsCOMPtr<nsISystemAdapterAVCapture> mAdapter;  // found when made; null: none
};

#endif

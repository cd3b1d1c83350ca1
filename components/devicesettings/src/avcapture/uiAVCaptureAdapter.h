// The AV capture adapter.
#ifndef DEVICESETTINGS_AVCAPTURE_UIAVCAPTUREADAPTER_H
#define DEVICESETTINGS_AVCAPTURE_UIAVCAPTUREADAPTER_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIAVCaptureAdapter.h"

class uiAVCaptureAdapter final : public uiIAVCaptureAdapter, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAVCAPTUREADAPTER

  uiAVCaptureAdapter();

 private:
  ~uiAVCaptureAdapter() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

// Display settings: the display-output adapter's mode, output and
// rotation, and the display area kept in preferences.
#ifndef DEVICESETTINGS_DISPLAY_UIDISPLAY_H
#define DEVICESETTINGS_DISPLAY_UIDISPLAY_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsISystemAdapterDisplayOutput.h"
#include "nsWeakReference.h"
#include "uiIDisplay.h"

class uiDisplay final : public uiIDisplay, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIDISPLAY

  uiDisplay();

 private:
  ~uiDisplay() = default;

  // Logs "BEGIN" and looks up the adapter the operation works on.
  nsresult Begin(nsISystemAdapterDisplayOutput** aAdapter);

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

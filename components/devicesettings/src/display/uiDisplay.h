// Display settings: the display-output adapter's mode, output and
// rotation, and the display area kept in preferences.
#ifndef DEVICESETTINGS_DISPLAY_UIDISPLAY_H
#define DEVICESETTINGS_DISPLAY_UIDISPLAY_H

#include "common/SettingsLogger.h"
#include "nsISystemAdapterDisplayOutput.h"
#include "uiIDisplay.h"

class uiDisplay final : public uiIDisplay, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIDISPLAY

 private:
  ~uiDisplay() = default;

  // Logs "BEGIN" and looks up the adapter the operation works on.
  nsresult Begin(nsISystemAdapterDisplayOutput** aAdapter);
};

#endif

// The content-management server and the application identity, kept in
// preferences.
#ifndef DEVICESETTINGS_VORNDELL_UIVORNDELL_H
#define DEVICESETTINGS_VORNDELL_UIVORNDELL_H

#include "common/Preferences.h"
#include "common/SettingsLogger.h"
#include "nsIPrefBranch.h"
#include "uiIVorndell.h"

class uiVorndell final : public uiIVorndell, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIVORNDELL
  NS_DECL_UIIAPPLI

 private:
  ~uiVorndell() = default;

  // The preference service, or NS_ERROR_FAILURE with its error and warning.
  nsresult Preferences(nsIPrefBranch** aPrefs);
  // One operation on that service; its failure is the answer, else aUse's.
  template <class Use>
  nsresult WithPreferences(Use&& aUse) {
    return vemto::devicesettings::WithPreferences(
        [this](nsIPrefBranch** aPrefs) { return Preferences(aPrefs); }, aUse);
  }
};

#endif

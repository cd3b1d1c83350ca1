// NTP settings.
#ifndef DEVICESETTINGS_NTP_UINTP_H
#define DEVICESETTINGS_NTP_UINTP_H

#include "common/SettingsLogger.h"
#include "uiINtp.h"

// Holds no settings itself: its getters and setters work directly on the platform's preferences.
class uiNtp final : public uiINtp, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIINTP

 private:
  ~uiNtp() = default;
};

#endif

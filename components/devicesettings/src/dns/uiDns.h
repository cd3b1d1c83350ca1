// Name-server settings of the first wired adapter (or of the first of the
// system's IP adapters when there is no list of wired ones).
#ifndef DEVICESETTINGS_DNS_UIDNS_H
#define DEVICESETTINGS_DNS_UIDNS_H

#include "common/SettingsLogger.h"
#include "uiIDns.h"

class uiDns final : public uiIDns, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIDNS

 private:
  ~uiDns() = default;
};

#endif

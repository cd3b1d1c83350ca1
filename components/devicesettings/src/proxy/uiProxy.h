// Proxy settings: the host engine's own proxy preferences, which it applies,
// and a record of what the user entered, which the getters read back, so
// that a proxy switched off keeps its host, port and credentials.
#ifndef DEVICESETTINGS_PROXY_UIPROXY_H
#define DEVICESETTINGS_PROXY_UIPROXY_H

#include "common/SettingsLogger.h"
#include "uiIProxy.h"

class uiProxy final : public uiIProxy, public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIPROXY

 private:
  ~uiProxy() = default;

  // One protocol's proxy; `aWord` names it in the keys ("http", "ssl", "ftp").
  nsresult GetProxy(const char* aWord, bool* aEnabled, nsACString& aHost, uint16_t* aPort,
                    nsACString& aLogin, nsACString& aPassword);
  nsresult SetProxy(const char* aWord, bool aEnabled, const nsACString& aHost, uint16_t aPort,
                    const nsACString& aLogin, const nsACString& aPassword);
};

#endif

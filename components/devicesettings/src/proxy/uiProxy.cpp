#include "proxy/uiProxy.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiProxy, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIPROXY_CID,
                  uiIProxy)
NS_IMPL_ISUPPORTS_CI(uiProxy, uiIProxy)

uiProxy::uiProxy() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiProxy::GetIsEnable(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiProxy::SetIsEnable(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiProxy::GetNoProxyFor(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiProxy::SetNoProxyFor(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiProxy::GetProxyHttp(bool*, nsACString&, int16_t*, nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiProxy::GetProxyHttps(bool*, nsACString&, int16_t*, nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiProxy::GetProxyFtp(bool*, nsACString&, int16_t*, nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiProxy::SetProxyHttp(bool, const nsACString&, int16_t, const nsACString&,
                                    const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiProxy::SetProxyHttps(bool, const nsACString&, int16_t, const nsACString&,
                                     const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP uiProxy::SetProxyFtp(bool, const nsACString&, int16_t, const nsACString&,
                                   const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

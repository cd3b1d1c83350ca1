/*
 * Reads and writes the proxy settings kept as preferences: the overall switch, the list of hosts
 * reached directly, and one proxy each for three protocols. The protocol methods only choose a
 * word, from which ProxyKeys builds the preference names that GetProxy and SetProxy share. Each
 * proxy is kept twice, as the user's settings and as the host and port the engine applies, so a
 * proxy switched off keeps its details. SetProxy checks its input and prepares the password first,
 * then gathers its writes in one PreferenceChange.
 */
#include "proxy/uiProxy.h"

#include <string>

#include "common/Preferences.h"
#include "common/SecretMask.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "common/StoredPassword.h"
#include "nsIClassInfo.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::ChangePreference;
using vemto::devicesettings::GetPreferences;
using vemto::devicesettings::kSecretMask;
using vemto::devicesettings::PreferenceChange;
using vemto::devicesettings::ReadPort;
using vemto::devicesettings::ReadPreference;
using vemto::devicesettings::Shown;

namespace {

constexpr char kTypeKey[] = "network.proxy.type";
// Only this type counts as enabled: with 2 stored, GetIsEnable answers false. Switching off writes
// 0, so another type stored before is not remembered.
constexpr int32_t kManualType = 1;
constexpr char kNoProxyKey[] = "network.proxy.no_proxies_on";

// The keys of one protocol's proxy.
struct ProxyKeys {
  // For the word "ssl" the user's host is under "vemto.network.proxy.ssl" and its port under
  // "vemto.network.proxy.ssl_port", while the engine reads "network.proxy.ssl" and
  // "network.proxy.ssl_port". A changed suffix would lose touch with settings already stored.
  explicit ProxyKeys(const std::string& word)
      : enabled("vemto.network.proxy." + word + "_enabled"),
        host("vemto.network.proxy." + word),
        port("vemto.network.proxy." + word + "_port"),
        login("vemto.network.proxy." + word + "_login"),
        password("vemto.network.proxy." + word + "_password"),
        crypted("vemto.network.proxy." + word + "_password-crypted"),
        engineHost("network.proxy." + word),
        enginePort("network.proxy." + word + "_port") {}
  const std::string enabled, host, port, login, password, crypted;
  const std::string engineHost, enginePort;  // what the engine applies
};

}  // namespace

NS_IMPL_CLASSINFO(uiProxy, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIPROXY_CID,
                  uiIProxy)
NS_IMPL_ISUPPORTS_CI(uiProxy, uiIProxy)

NS_IMETHODIMP uiProxy::GetIsEnable(bool* aEnabled) {
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  *aEnabled = ReadPreference<int16_t>(prefs, mLogger, kTypeKey, 0) == kManualType;
  return NS_OK;
}

NS_IMETHODIMP uiProxy::SetIsEnable(bool aEnabled) {
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  // Only the overall type changes; the per-protocol proxies keep their own switches and values.
  return ChangePreference(prefs, mLogger, kTypeKey, int32_t(aEnabled ? kManualType : 0));
}

NS_IMETHODIMP uiProxy::GetNoProxyFor(nsACString& aHosts) {
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  aHosts = ReadPreference(prefs, mLogger, kNoProxyKey, ""_ns);
  return NS_OK;
}

NS_IMETHODIMP uiProxy::SetNoProxyFor(const nsACString& aHosts) {
  // Refused before the preferences are looked up, so the stored list stays as it was.
  if (!vemto::devicesettings::IsLineText(aHosts)) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  return ChangePreference(prefs, mLogger, kNoProxyKey, aHosts);
}

// Reads the user's keys, not the engine's, so a proxy switched off still shows the host and port
// it was given.
nsresult uiProxy::GetProxy(const char* aWord, bool* aEnabled, nsACString& aHost, uint16_t* aPort,
                           nsACString& aLogin, nsACString& aPassword) {
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  const ProxyKeys keys(aWord);
  *aEnabled = ReadPreference(prefs, mLogger, keys.enabled.c_str(), false);
  aHost = ReadPreference(prefs, mLogger, keys.host.c_str(), ""_ns);
  *aPort = ReadPort(prefs, mLogger, keys.port.c_str(), 0);
  aLogin = ReadPreference(prefs, mLogger, keys.login.c_str(), ""_ns);
  // Whether a password is set is all a caller learns of it.
  const bool stored =
      !ReadPreference(prefs, mLogger, keys.password.c_str(), ""_ns, Shown::KeyOnly).IsEmpty();
  // The mask can be sent back to SetProxy unchanged, so a caller can edit the host without knowing
  // the password. With none stored the text is emptied, because the caller's string may hold
  // something already.
  if (stored) {
    aPassword.AssignLiteral(kSecretMask);
  } else {
    aPassword.Truncate();
  }
  return NS_OK;
}

nsresult uiProxy::SetProxy(const char* aWord, bool aEnabled, const nsACString& aHost,
                           uint16_t aPort, const nsACString& aLogin, const nsACString& aPassword) {
  // Checked before anything is written, so that a refusal changes nothing.
  // Only a proxy switched off may have no host.
  const bool hostTaken = aHost.IsEmpty() ? !aEnabled : vemto::devicesettings::IsHostName(aHost);
  // An empty host with the proxy on is refused, with it off accepted. A host that is not empty
  // must pass IsHostName even when the proxy is off.
  if (!hostTaken || !vemto::devicesettings::IsLineText(aLogin) ||
      !vemto::devicesettings::IsPasswordText(aPassword))
    return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  if (!prefs) return NS_ERROR_FAILURE;
  // Declared before the change, so the key strings whose C pointers the writes are given outlive
  // it.
  const ProxyKeys keys(aWord);
  // Made first: the stored login and password the new password text is
  // made from must not change before the new ones are kept.
  PreferenceChange change(prefs, mLogger);
  // Kept as the server's password is: enciphered, bound to the login.
  nsresult rv = NS_OK;
  // Needed even when the password is being cleared: without the cipher service the call fails
  // before any write.
  nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(NS_PASSWORDCIPHER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stays empty in two cases, told apart below: the caller gave no password, or the stored one can
  // stay as it is.
  nsCString cipherText;
  if (!aPassword.IsEmpty()) {
    // The stored login is read under its key while the new one comes in as aLogin, so this must
    // run before the login is written below.
    rv = vemto::devicesettings::PasswordToStore(
        prefs, cipher, {keys.password.c_str(), keys.crypted.c_str(), keys.login.c_str(), ""},
        aLogin, aPassword, cipherText);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The first write that fails is the answer, and what was written before
  // it is put back.
  change.Write(keys.enabled.c_str(), aEnabled);
  // With host "proxy.lan" and port 3128 but the proxy off, the engine's keys get an empty host and
  // port 0, while the user's keys below keep both values.
  nsAutoCString engineHost;  // a proxy switched off is none to the engine
  if (aEnabled) engineHost = aHost;
  change.Write(keys.engineHost.c_str(), engineHost);
  change.Write(keys.enginePort.c_str(), aEnabled ? int32_t(aPort) : 0);
  change.Write(keys.host.c_str(), aHost);
  change.Write(keys.port.c_str(), int32_t(aPort));
  change.Write(keys.login.c_str(), aLogin);
  // The mask the getter answered stands for the password already stored,
  // which stays as it is unless it must be enciphered (again).
  if (!cipherText.IsEmpty()) {
    // The text and its crypted mark change together, since a mark that does not match would have
    // the text read the wrong way. A new text sets the mark, an empty password clears both, and an
    // unchanged password touches neither.
    change.Write(keys.password.c_str(), cipherText, Shown::KeyOnly);
    change.Write(keys.crypted.c_str(), true);
  } else if (aPassword.IsEmpty()) {
    change.Write(keys.password.c_str(), aPassword, Shown::KeyOnly);
    change.Write(keys.crypted.c_str(), false);
  }
  // The individual writes are not checked above; their joint outcome comes back here.
  return change.Keep();
}

NS_IMETHODIMP uiProxy::GetProxyHttp(bool* aEnabled, nsACString& aHost, uint16_t* aPort,
                                    nsACString& aLogin, nsACString& aPassword) {
  return GetProxy("http", aEnabled, aHost, aPort, aLogin, aPassword);
}
// The engine names its HTTPS proxy keys "ssl", so that word is used here. SetProxyHttps must use
// the same one, or this getter would read keys that the setter does not write.
NS_IMETHODIMP uiProxy::GetProxyHttps(bool* aEnabled, nsACString& aHost, uint16_t* aPort,
                                     nsACString& aLogin, nsACString& aPassword) {
  return GetProxy("ssl", aEnabled, aHost, aPort, aLogin, aPassword);
}
NS_IMETHODIMP uiProxy::GetProxyFtp(bool* aEnabled, nsACString& aHost, uint16_t* aPort,
                                   nsACString& aLogin, nsACString& aPassword) {
  return GetProxy("ftp", aEnabled, aHost, aPort, aLogin, aPassword);
}
NS_IMETHODIMP uiProxy::SetProxyHttp(bool aEnabled, const nsACString& aHost, uint16_t aPort,
                                    const nsACString& aLogin, const nsACString& aPassword) {
  return SetProxy("http", aEnabled, aHost, aPort, aLogin, aPassword);
}
NS_IMETHODIMP uiProxy::SetProxyHttps(bool aEnabled, const nsACString& aHost, uint16_t aPort,
                                     const nsACString& aLogin, const nsACString& aPassword) {
  return SetProxy("ssl", aEnabled, aHost, aPort, aLogin, aPassword);
}
// As with the other two protocols, only this protocol's keys are written; the overall switch is
// left to SetIsEnable.
NS_IMETHODIMP uiProxy::SetProxyFtp(bool aEnabled, const nsACString& aHost, uint16_t aPort,
                                   const nsACString& aLogin, const nsACString& aPassword) {
  return SetProxy("ftp", aEnabled, aHost, aPort, aLogin, aPassword);
}

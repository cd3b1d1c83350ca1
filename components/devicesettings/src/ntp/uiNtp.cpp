// Whether the platform synchronises the clock over the network, and with
// which server. A missing preference service answers the lookup's own code
// without a line: callers of this area rely on it.
#include "ntp/uiNtp.h"

#include "common/Preferences.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::ChangePreference;
using vemto::devicesettings::GetPreferencesQuietly;
using vemto::devicesettings::ReadPreference;
using vemto::devicesettings::WithPreferences;

namespace {

constexpr char kEnabledKey[] = "system.network.ntp.enabled";
constexpr char kServerKey[] = "system.network.ntp.server";
// A public time server, as an address so that it needs no name service.
constexpr char kDefaultServer[] = "129.6.15.28";

}  // namespace

NS_IMPL_CLASSINFO(uiNtp, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UINTP_CID, uiINtp)
NS_IMPL_ISUPPORTS_CI(uiNtp, uiINtp)

NS_IMETHODIMP uiNtp::GetIsEnable(bool* aEnabled) {
  return WithPreferences(GetPreferencesQuietly, [&](nsIPrefBranch* prefs) {
    *aEnabled = ReadPreference(prefs, mLogger, kEnabledKey, true);
    return NS_OK;
  });
}

NS_IMETHODIMP uiNtp::SetIsEnable(bool aEnabled) {
  return WithPreferences(GetPreferencesQuietly, [&](nsIPrefBranch* prefs) {
    return ChangePreference(prefs, mLogger, kEnabledKey, aEnabled);
  });
}

NS_IMETHODIMP uiNtp::GetServer(nsACString& aServer) {
  return WithPreferences(GetPreferencesQuietly, [&](nsIPrefBranch* prefs) {
    aServer = ReadPreference(prefs, mLogger, kServerKey, nsLiteralCString(kDefaultServer));
    return NS_OK;
  });
}

NS_IMETHODIMP uiNtp::SetServer(const nsACString& aServer) {
  // The server ends up in the time daemon's configuration; the switch, not
  // an empty server, turns synchronisation off.
  if (!vemto::devicesettings::IsHostName(aServer)) return NS_ERROR_INVALID_ARG;
  return WithPreferences(GetPreferencesQuietly, [&](nsIPrefBranch* prefs) {
    return ChangePreference(prefs, mLogger, kServerKey, aServer);
  });
}

// The application's name and version, and the content-management server the
// player connects to: whether it does, and the server's host and HTTP port.
// Every change is saved at once.
#include "vorndell/uiVorndell.h"

#include "Log4Sequence.h"
#include "common/Preferences.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::ChangePreference;
using vemto::devicesettings::GetPreferences;
using vemto::devicesettings::PreferenceChange;
using vemto::devicesettings::ReadPort;
using vemto::devicesettings::ReadPreference;

namespace {

// The name and version are only read in this file; the keys below are also written.
constexpr char kNameKey[] = "extensions.lastAppName";
constexpr char kVersionKey[] = "extensions.lastAppVersion";
// The asterisks are part of the names.
constexpr char kEnableKey[] = "vemto.app-profile.richmedia-player.*.*.*.vornDell.enable";
constexpr char kHostKey[] = "vemto.app-profile.richmedia-player.*.*.*.vornDell.hostname";
constexpr char kPortKey[] = "vemto.app-profile.richmedia-player.*.*.*.vornDell.http-port";
constexpr uint16_t kDefaultPort = 80;

}  // namespace

// Both interfaces must stay listed: the self-test queries the uiIVorndell object for uiIAppli to
// read name and version, and ends the area early without it.
NS_IMPL_CLASSINFO(uiVorndell, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIVORNDELL_CID,
                  uiIVorndell, uiIAppli)
NS_IMPL_ISUPPORTS_CI(uiVorndell, uiIVorndell, uiIAppli)

nsresult uiVorndell::Preferences(nsIPrefBranch** aPrefs) {
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  // GetPreferences signals failure with a null pointer, which is turned into an error code here so
  // that the macro warns and returns NS_ERROR_FAILURE.
  NS_ENSURE_SUCCESS(prefs ? NS_OK : NS_ERROR_FAILURE, NS_ERROR_FAILURE);
  // Hands the reference over without releasing it; the caller now owns it.
  prefs.forget(aPrefs);
  return NS_OK;
}

NS_IMETHODIMP uiVorndell::GetName(nsACString& aName) {
  return WithPreferences([&](nsIPrefBranch* prefs) {
    aName = ReadPreference(prefs, mLogger, kNameKey, ""_ns);
    return NS_OK;
  });
}

NS_IMETHODIMP uiVorndell::GetVersion(nsACString& aVersion) {
  return WithPreferences([&](nsIPrefBranch* prefs) {
    aVersion = ReadPreference(prefs, mLogger, kVersionKey, ""_ns);
    return NS_OK;
  });
}

NS_IMETHODIMP uiVorndell::GetIsEnable(bool* aRes) {
  // Refused before any preference is looked up, since the lambda writes through the pointer.
  NS_ENSURE_TRUE(aRes, NS_ERROR_INVALID_ARG);
  return WithPreferences([&](nsIPrefBranch* prefs) {
    *aRes = ReadPreference(prefs, mLogger, kEnableKey, false);
    return NS_OK;
  });
}

NS_IMETHODIMP uiVorndell::SetIsEnable(bool aEnabled) {
  // A single key needs no grouping, so one ChangePreference call does; SetServer, with two keys,
  // uses a PreferenceChange.
  return WithPreferences(
      [&](nsIPrefBranch* prefs) { return ChangePreference(prefs, mLogger, kEnableKey, aEnabled); });
}

NS_IMETHODIMP uiVorndell::GetServer(nsACString& aHost, uint16_t* aPort) {
  return WithPreferences([&](nsIPrefBranch* prefs) {
    // Host and port are read separately, each with its own default: "localhost" and 80.
    aHost = ReadPreference(prefs, mLogger, kHostKey, "localhost"_ns);
    *aPort = ReadPort(prefs, mLogger, kPortKey, kDefaultPort);
    return NS_OK;
  });
}

NS_IMETHODIMP uiVorndell::SetServer(const nsACString& aHost, uint16_t aPort) {
  // The host becomes part of the server's URL; port 0 reaches no server.
  if (!vemto::devicesettings::IsHostName(aHost) || aPort == 0) return NS_ERROR_INVALID_ARG;
  // Both arguments have been checked by now, so a refused pair writes neither key: "localhost"
  // with port 0 returns NS_ERROR_INVALID_ARG and the host is not written either.
  return WithPreferences([&](nsIPrefBranch* prefs) {
    PreferenceChange change(prefs, mLogger);
    change.Write(kHostKey, aHost);
    // Integer preferences are signed 32-bit, so the largest port, 65535, fits unchanged. This
    // result only picks the log word; what the caller gets comes from Keep, called once after both
    // writes.
    if (NS_SUCCEEDED(change.Write(kPortKey, int32_t(aPort)))) {
      LOG4_DEBUG(mLogger, "GOOD");
    } else {
      LOG4_DEBUG(mLogger, "BAD");
    }
    return change.Keep();
  });
}

#include "module/nsWebserverAdminAccess.h"

#include <optional>
#include <string_view>
#include <utility>

#include "mozilla/RefPtr.h"
#include "nsServiceManagerUtils.h"
#include "server/OpenListeners.h"
#include "vemto/CategoryEntries.h"

namespace vemto::webserver {

namespace {

constexpr char kProvidersCategory[] = "vemto.webserver.providers";

// What a change answers that would take the device from its administrator:
// the value is wrong, which remote calls report as 400.
constexpr nsresult kWouldLockOut = NS_ERROR_INVALID_ARG;

// Whether the running server has the listener open: as the server of this
// process says, or without one as the preferences would open it.
bool OpenNow(nsIPrefBranch* aPrefs, const nsCString& aName) {
  const std::optional<bool> open =
      open_listeners::IsOpen(std::string_view(aName.get(), aName.Length()));
  return open ? *open : ListenerOpens(aPrefs, aName);
}

// Whether `aCaller` reaches the listener as `aPrefs` binds it.
bool Reaches(const RemoteCaller& aCaller, nsIPrefBranch* aPrefs, const nsCString& aName) {
  return !aCaller.known || aCaller.onLoopback || !ListenerIsLocalOnly(aPrefs, aName);
}

bool Guards(const CheckedListener& aListener, nsIPrefBranch* aPrefs, nsIPrefBranch* aNow) {
  bool guards = false;
  return NS_SUCCEEDED(aListener.check->GuardsRemoteCalls(aListener.name, aPrefs, aNow, &guards)) &&
         guards;
}

}  // namespace

std::vector<CheckedListener> CheckedListeners() {
  std::vector<CheckedListener> listeners;
  std::vector<vemto::CategoryEntry> entries;
  if (NS_FAILED(vemto::GetCategoryEntries(kProvidersCategory, entries))) return listeners;
  for (const vemto::CategoryEntry& entry : entries) {
    std::string_view name(entry.name);
    if (name.starts_with("udp,")) continue;  // UDP providers have no such check
    if (name.starts_with("ssl,")) name.remove_prefix(4);
    nsCOMPtr<nsIWebserverListenerCheck> check = do_GetService(entry.value.c_str());
    if (!check) continue;
    listeners.push_back({nsCString(name.data(), uint32_t(name.size())), check});
  }
  return listeners;
}

nsresult CheckAdministratorAccess(const std::vector<CheckedListener>& aListeners,
                                  nsIPrefBranch* aPrefs,
                                  nsWebserverPrefsAfterChange::Change aChange,
                                  const std::string& aName, vemto::prefs::PrefValue aValue,
                                  const RemoteCaller& aCaller) {
  RefPtr<nsWebserverPrefsAfterChange> running =
      new nsWebserverPrefsAfterChange(aPrefs, aChange, aName, aValue);
  RefPtr<nsWebserverPrefsAfterChange> nextStart =
      nsWebserverPrefsAfterChange::AtNextStart(aPrefs, aChange, aName, std::move(aValue));
  bool guardedNow = false, guardedRunning = false, guardedNextStart = false;
  for (const CheckedListener& listener : aListeners) {
    const nsCString& name = listener.name;
    const bool open = OpenNow(aPrefs, name);
    guardedNow =
        guardedNow || (open && Reaches(aCaller, aPrefs, name) && Guards(listener, aPrefs, aPrefs));
    guardedRunning =
        guardedRunning || (open && ListenerEnabled(running, name) &&
                           Reaches(aCaller, running, name) && Guards(listener, running, aPrefs));
    guardedNextStart =
        guardedNextStart || (ListenerOpens(nextStart, name) && Reaches(aCaller, nextStart, name) &&
                             Guards(listener, nextStart, aPrefs));
  }
  if (!guardedNow) return NS_OK;
  return guardedRunning && guardedNextStart ? NS_OK : kWouldLockOut;
}

}  // namespace vemto::webserver

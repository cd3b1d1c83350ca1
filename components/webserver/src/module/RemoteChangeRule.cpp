#include "module/RemoteChangeRule.h"

#include <prio.h>
#include <prnetdb.h>

#include <span>
#include <utility>

#include "module/ServerPrefTable.h"
#include "module/nsWebserverSecretPrefs.h"
#include "mozilla/RefPtr.h"
#include "nsIWebserverProvider.h"
#include "server/nsWebserver.h"
#include "tls/nsWebserverSSL.h"
#include "transport/nsWebserverSocket.h"

namespace vemto::webserver {

namespace {

using Change = nsWebserverPrefsAfterChange::Change;
using vemto::prefs::PrefValue;
using vemto::prefs::TypeOf;

// The value is wrong, or would keep the caller out: remote calls answer 400.
constexpr nsresult kRefused = NS_ERROR_INVALID_ARG;
// The device's state does not allow the change as it stands: 409.
constexpr nsresult kConflict = NS_ERROR_WEBSERVER_CONFLICT;

// The store after the change as one reader sees it (the running server, the
// next start), and as that reader sees it without the change: a value or a
// pair it holds already is no reason to refuse a change.
struct JudgedView {
  nsIPrefBranch* after;
  nsIPrefBranch* before;
};

std::vector<nsCString> ListenerNames(const std::vector<CheckedListener>& aListeners) {
  std::vector<nsCString> names;
  for (const CheckedListener& listener : aListeners) names.push_back(listener.name);
  return names;
}

// The one preference a set or a clear names: not locked, and a value set of
// the type it holds and of a form the server takes.
nsresult CheckNamedPref(nsIPrefBranch* aPrefs, Change aChange, const std::string& aName,
                        const PrefValue& aValue, std::span<const nsCString> aListeners) {
  if (aChange != Change::Set && aChange != Change::ClearUser) return NS_OK;
  bool locked = false;
  if (NS_SUCCEEDED(aPrefs->PrefIsLocked(aName.c_str(), &locked)) && locked) return kConflict;
  if (aChange != Change::Set) return NS_OK;
  PrefValue now;
  if (ReadPrefValue(aPrefs, aName.c_str(), now) && TypeOf(now) != TypeOf(aValue)) return kRefused;
  const ServerPref* row = FindServerPref(aName, aListeners);
  return row && !TakesValue(*row, aValue) ? kRefused : NS_OK;
}

bool Touches(Change aChange, const std::string& aChanged, const nsCString& aName) {
  const std::string_view name(aName.get(), aName.Length());
  if (aChange == Change::Set || aChange == Change::ClearUser) return name == aChanged;
  return InBranch(name, aChanged);
}

bool SameValue(nsIPrefBranch* aLeft, nsIPrefBranch* aRight, const char* aName) {
  PrefValue left, right;
  const bool inLeft = ReadPrefValue(aLeft, aName, left);
  const bool inRight = ReadPrefValue(aRight, aName, right);
  return inLeft == inRight && (!inLeft || left == right);
}

// The names a table row stands for: one per listener for a listener's row.
std::vector<nsCString> RowNames(const ServerPref& aRow, std::span<const nsCString> aListeners) {
  std::vector<nsCString> names;
  if (aRow.name.starts_with("<listener>")) {
    for (const nsCString& listener : aListeners) names.push_back(ServerPrefName(aRow, listener));
  } else {
    names.push_back(ServerPrefName(aRow, ""_ns));
  }
  return names;
}

nsCString NameOf(std::string_view aName) { return nsCString(aName.data(), uint32_t(aName.size())); }

// Whether the change reaches one of `aNames` and leaves it otherwise in
// `aView` than it is now.
bool ChangesAny(Change aChange, const std::string& aChanged, nsIPrefBranch* aView,
                nsIPrefBranch* aNow, std::initializer_list<const nsCString*> aNames) {
  for (const nsCString* name : aNames)
    if (Touches(aChange, aChanged, *name) && !SameValue(aView, aNow, name->get())) return true;
  return false;
}

// Whether the row's preference `aName`, as `aView` holds it, keeps the way
// in that the row stands for (`aNow`: the store as it is).
bool KeepsWayIn(const ServerPref& aRow, const nsCString& aName, nsIPrefBranch* aView,
                nsIPrefBranch* aNow, const RemoteCaller& aCaller) {
  PrefValue value;
  const bool present = ReadPrefValue(aView, aName.get(), value) && TypeOf(value) == aRow.type;
  switch (aRow.wayIn) {
    case WayIn::Bound:
      if (!present) {
        if (aRow.type == PrefType::String) return true;  // no text: nothing to break a line
        return aRow.missingAs != kStops && aRow.missingAs >= aRow.wayInMin &&
               aRow.missingAs <= aRow.max;
      }
      if (!TakesValue(aRow, value)) return false;
      return aRow.type != PrefType::Int || std::get<int32_t>(value) >= aRow.wayInMin;
    case WayIn::RequestSize:
      return present && std::get<int32_t>(value) >= aRow.wayInMin &&
             uint64_t(std::get<int32_t>(value)) >= aCaller.requestSize;
    case WayIn::RequestCalls: {
      const int64_t calls = present ? std::get<int32_t>(value) : aRow.missingAs;
      return calls >= 1 && calls >= int64_t(aCaller.requestCalls);
    }
    case WayIn::True:
      return present && std::get<bool>(value);
    case WayIn::Unchanged:
      return SameValue(aView, aNow, aName.get());
    default:
      return true;
  }
}

// Every row the way in reads by value (the listener rule reads the rest),
// for each preference of it the change reaches, in both views.
nsresult CheckWayIn(Change aChange, const std::string& aName, std::span<const JudgedView> aViews,
                    const RemoteCaller& aCaller, std::span<const nsCString> aListeners) {
  for (const ServerPref& row : kServerPrefs) {
    switch (row.wayIn) {
      case WayIn::Bound:
      case WayIn::RequestSize:
      case WayIn::RequestCalls:
      case WayIn::True:
      case WayIn::Unchanged:
        break;
      default:
        continue;
    }
    const std::vector<nsCString> names = RowNames(row, aListeners);
    // A value the change leaves as it is, is no reason to refuse it, even
    // one that keeps nobody in now.
    for (const nsCString& name : names) {
      if (!Touches(aChange, aName, name)) continue;
      for (const JudgedView& view : aViews) {
        if (!SameValue(view.after, view.before, name.get()) &&
            !KeepsWayIn(row, name, view.after, view.before, aCaller))
          return kRefused;
      }
    }
  }
  return NS_OK;
}

// Rows bounded by another preference: the pair as the next start reads it
// (and as the running server reads it), whichever of the two the change
// reaches. A missing or mistyped value is the single rows' concern.
nsresult CheckPairs(Change aChange, const std::string& aName, std::span<const JudgedView> aViews) {
  for (const ServerPref& row : kServerPrefs) {
    if (row.notAbove.empty()) continue;
    const nsCString lower = NameOf(row.name), upper = NameOf(row.notAbove);
    for (const JudgedView& view : aViews) {
      if (!ChangesAny(aChange, aName, view.after, view.before, {&lower, &upper})) continue;
      PrefValue low, high;
      if (!ReadPrefValue(view.after, lower.get(), low) ||
          !ReadPrefValue(view.after, upper.get(), high) || TypeOf(low) != PrefType::Int ||
          TypeOf(high) != PrefType::Int)
        continue;
      if (std::get<int32_t>(low) > std::get<int32_t>(high)) return kRefused;
    }
  }
  return NS_OK;
}

// The certificate the secure listeners read at the next start: with the
// external switch on, its nickname must name one they can serve with.
nsresult CheckServerCert(Change aChange, const std::string& aName, const JudgedView& aNextStart,
                         const CertProbe& aCertProbe) {
  nsCString nickname, enabled;
  for (const ServerPref& row : kServerPrefs) {
    if (row.wayIn != WayIn::ServerCert) continue;
    (row.type == PrefType::Bool ? enabled : nickname) = NameOf(row.name);
  }
  if (!ChangesAny(aChange, aName, aNextStart.after, aNextStart.before, {&nickname, &enabled}))
    return NS_OK;
  PrefValue on, named;
  if (!ReadPrefValue(aNextStart.after, enabled.get(), on) || on != PrefValue(true)) return NS_OK;
  if (!ReadPrefValue(aNextStart.after, nickname.get(), named) || TypeOf(named) != PrefType::String)
    return kConflict;
  return aCertProbe(std::get<std::string>(named)) ? NS_OK : kConflict;
}

// NS_OK unless the change would take a listener that can work with the
// preferences as they are to settings it cannot work with. Each TCP
// listener's provider checks, by the rule its connections follow; a
// listener the preferences already break is no reason to refuse others'
// changes, nor the change that mends it.
nsresult CheckListenerSettings(const std::vector<CheckedListener>& aListeners,
                               nsIPrefBranch* aPrefs, nsIPrefBranch* aAfter) {
  for (const CheckedListener& listener : aListeners) {
    if (NS_FAILED(listener.check->CheckListenerSettings(listener.name, aPrefs))) continue;
    if (NS_FAILED(listener.check->CheckListenerSettings(listener.name, aAfter))) return kRefused;
  }
  return NS_OK;
}

// An open listener given another port, now or at the next start, must be
// able to open there: the port is bound before the change is made.
nsresult CheckPortMoves(const std::vector<CheckedListener>& aListeners, nsIPrefBranch* aPrefs,
                        nsIPrefBranch* aRunning, nsIPrefBranch* aNextStart,
                        const PortProbe& aProbe) {
  for (const CheckedListener& listener : aListeners) {
    int32_t now = 0;
    if (!ListenerOpens(aPrefs, listener.name, &now)) continue;
    int32_t probed = now;
    for (nsIPrefBranch* view : {aRunning, aNextStart}) {
      int32_t port = 0;
      if (!ListenerOpens(view, listener.name, &port) || port == now || port == probed) continue;
      if (!aProbe(uint16_t(port), ListenerIsLocalOnly(view, listener.name))) return kConflict;
      probed = port;
    }
  }
  return NS_OK;
}

// Two listeners on one port in what the change leaves, now or at the next
// start: only one of them can open, and the start cannot tell which one
// the administrator meant, whichever of them is open now. A pair the
// preferences already hold is no reason to refuse a change (the one that
// mends it among them).
nsresult CheckSharedPorts(const std::vector<nsCString>& aNames,
                          std::span<const JudgedView> aViews) {
  for (const JudgedView& view : aViews) {
    const auto before = ListenersSharingAPort(view.before, aNames);
    for (const auto& pair : ListenersSharingAPort(view.after, aNames))
      if (!before.contains(pair)) return kConflict;
  }
  return NS_OK;
}

}  // namespace

bool PortCanBeBound(uint16_t aPort, bool aLocalOnly) {
  PRNetAddr address;
  if (PR_SetNetAddr(aLocalOnly ? PR_IpAddrLoopback : PR_IpAddrAny, PR_AF_INET6, aPort, &address) !=
      PR_SUCCESS)
    return false;
  RefPtr<nsWebserverSocket> socket = new nsWebserverSocket(false, nullptr, false, nullptr);
  const bool bound = NS_SUCCEEDED(socket->InitWithAddress(&address, nsWebserver::kListenBacklog));
  (void)socket->Close();
  return bound;
}

nsresult CheckRemoteChange(nsIPrefBranch* aPrefs, Change aChange, const std::string& aName,
                           const PrefValue& aValue, const RemoteCaller& aCaller,
                           const std::vector<CheckedListener>& aListeners, const PortProbe& aProbe,
                           const CertProbe& aCertProbe) {
  const std::vector<nsCString> names = ListenerNames(aListeners);
  nsresult rv = CheckNamedPref(aPrefs, aChange, aName, aValue, names);
  if (NS_FAILED(rv)) return rv;
  RefPtr<nsWebserverPrefsAfterChange> running =
      new nsWebserverPrefsAfterChange(aPrefs, aChange, aName, aValue);
  RefPtr<nsWebserverPrefsAfterChange> nextStart =
      nsWebserverPrefsAfterChange::AtNextStart(aPrefs, aChange, aName, aValue);
  RefPtr<nsWebserverPrefsAfterChange> nextStartAsItIs =
      nsWebserverPrefsAfterChange::AtNextStart(aPrefs, Change::None, std::string());
  const JudgedView views[] = {{running, aPrefs}, {nextStart, nextStartAsItIs}};
  rv = CheckWayIn(aChange, aName, views, aCaller, names);
  if (NS_FAILED(rv)) return rv;
  rv = CheckPairs(aChange, aName, views);
  if (NS_FAILED(rv)) return rv;
  rv = CheckListenerSettings(aListeners, aPrefs, running);
  if (NS_FAILED(rv)) return rv;
  rv = CheckAdministratorAccess(aListeners, aPrefs, aChange, aName, aValue, aCaller);
  if (NS_FAILED(rv)) return rv;
  rv = CheckSharedPorts(names, views);
  if (NS_FAILED(rv)) return rv;
  rv = CheckPortMoves(aListeners, aPrefs, running, nextStart, aProbe);
  if (NS_FAILED(rv)) return rv;
  return CheckServerCert(aChange, aName, views[1], aCertProbe);
}

std::vector<std::string> ValuesTheRuleRefuses(nsIPrefBranch* aPrefs) {
  std::vector<std::string> refused;
  // Nobody's request: only the values' own bounds count.
  const RemoteCaller nobody;
  for (const ServerPref& row : kServerPrefs) {
    // Which process serves, the credentials and the certificate are
    // nobody's remote values; a listener's and a mount point's the start
    // reports with the listener.
    if (row.wayIn == WayIn::No || row.wayIn == WayIn::Unchanged || row.wayIn == WayIn::Unsettable ||
        row.wayIn == WayIn::ServerCert || row.name.find('<') != std::string_view::npos)
      continue;
    const nsCString name = NameOf(row.name);
    PrefValue value;
    if (!ReadPrefValue(aPrefs, name.get(), value)) continue;
    if (!TakesValue(row, value) || !KeepsWayIn(row, name, aPrefs, aPrefs, nobody))
      refused.emplace_back(row.name);
  }
  return refused;
}

bool CertCanServe(const std::string& aNickname) { return NicknameCanServe(aNickname.c_str()); }

}  // namespace vemto::webserver

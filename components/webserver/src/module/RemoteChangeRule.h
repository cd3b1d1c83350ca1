// The rule a remote preference change is put to before it is made, stated
// from the caller's side: the change is made only if the request carrying
// it would still be let in and served after it, from the same address, on a
// listener that address reaches, with the same credentials, at its size, in
// the running server and at the next start. It reads every preference on
// that way from the preference table (module/ServerPrefTable.h).
//
// Answers:
// - NS_ERROR_INVALID_ARG (400): a value of another type than the
//   preference holds, a value the server does not take (the table's form),
//   or a change that would keep the caller out;
// - NS_ERROR_WEBSERVER_CONFLICT (409): a change of a locked preference, a
//   listener's port moved to one that cannot be bound now (a cleared or
//   deleted port moves to its default), or an external certificate switched
//   on under a nickname the database holds no servable certificate for (one
//   with its private key).
//
// What the server accepts at start from a preference file written on the
// device (a time-out of 0, autostart off) it still accepts there: only the
// remote door refuses it.
#ifndef NSWEBSERVER_REMOTECHANGERULE_H
#define NSWEBSERVER_REMOTECHANGERULE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "module/RemoteCaller.h"
#include "module/nsWebserverAdminAccess.h"
#include "module/nsWebserverPrefsAfterChange.h"
#include "nsIPrefBranch.h"

namespace vemto::webserver {

// Whether the server could open a listener on `port` now ([::1] for a
// local-only one, every address otherwise).
using PortProbe = std::function<bool(uint16_t port, bool localOnly)>;

// Binds and listens as the server does, then lets the port go.
bool PortCanBeBound(uint16_t port, bool localOnly);

// Whether the database holds a certificate under `nickname` the secure
// listeners can serve with.
using CertProbe = std::function<bool(const std::string& nickname)>;
bool CertCanServe(const std::string& nickname);

// `prefs`: the store's root branch as it is; `listeners`: the TCP
// listeners whose providers check their settings.
nsresult CheckRemoteChange(nsIPrefBranch* prefs, nsWebserverPrefsAfterChange::Change change,
                           const std::string& name, const vemto::prefs::PrefValue& value,
                           const RemoteCaller& caller,
                           const std::vector<CheckedListener>& listeners,
                           const PortProbe& probe = PortCanBeBound,
                           const CertProbe& certProbe = CertCanServe);

// The server's own preferences (not a listener's) whose values in `prefs`
// the rule would refuse to set: what a start takes as it is from a file
// written on the device, and says so. A missing value is the server's
// default, never one of them.
std::vector<std::string> ValuesTheRuleRefuses(nsIPrefBranch* prefs);

}  // namespace vemto::webserver

#endif

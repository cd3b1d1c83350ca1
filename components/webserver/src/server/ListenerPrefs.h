// How the server reads a TCP listener's preferences (`<listener>.enabled`,
// `.port`, `.local-only`): shared by the start, which opens the listeners,
// and the remote preference rule, which judges what a change would open.
#ifndef NSWEBSERVER_LISTENERPREFS_H
#define NSWEBSERVER_LISTENERPREFS_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nsIPrefBranch.h"
#include "nsString.h"

namespace vemto::webserver {

// Whether the listener `name` is switched on with `prefs` (a missing value
// is off).
bool ListenerEnabled(nsIPrefBranch* prefs, const nsCString& name);

// Whether the server opens the listener `name` with `prefs`: enabled, with
// a port of 1 to 65535 (into `port`).
bool ListenerOpens(nsIPrefBranch* prefs, const nsCString& name, int32_t* port = nullptr);

// Whether the listener `name` binds [::1] only with `prefs`.
bool ListenerIsLocalOnly(nsIPrefBranch* prefs, const nsCString& name);

// The pairs of `listeners` (first, second in their order) that `prefs`
// opens on one port. Only one of a pair can have it, whatever the address:
// [::] and [::1] on one port exclude each other.
std::set<std::pair<std::string, std::string>> ListenersSharingAPort(
    nsIPrefBranch* prefs, const std::vector<nsCString>& listeners);

}  // namespace vemto::webserver

#endif

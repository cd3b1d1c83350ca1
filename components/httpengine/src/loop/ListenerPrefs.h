// Reading a listener's preferences: what every connection reads at its
// start, and the check the provider makes once before the listener opens,
// which names the preference and its value that no connection could work
// with. The same check answers whether a change not yet made would leave a
// listener able to work. A running listener never takes settings the check
// refuses: its connections go on with the last settings that passed.
#ifndef HTTPENGINE_LOOP_LISTENERPREFS_H
#define HTTPENGINE_LOOP_LISTENERPREFS_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIPrefBranch.h"
#include "nsString.h"

namespace vemto::httpengine {

// A string preference; false when it is missing.
bool ReadStringPref(nsIPrefBranch* prefs, const nsACString& name, nsACString& value);
// An integer preference, 0 when missing or negative.
uint32_t ReadCountPref(nsIPrefBranch* prefs, const nsACString& name);
// The size of the server's worker pool, as the server core reads it.
uint32_t ReadMaxThreads(nsIPrefBranch* prefs);

// What the check reads, as a connection of the listener takes it.
struct ListenerSettings {
  nsCString realm;
  uint32_t maxRequestSize = 0;
  nsCString authDomains;
  nsCString authenticatorContract;  // empty: no authentication
  nsCOMPtr<nsIHttpdAuthenticator> authenticator;
};

// Everything a connection of the listener `prefix` needs from the
// preferences; on failure `fault` names the first that fails, with its value.
nsresult CheckListenerPrefs(nsIPrefBranch* prefs, const nsACString& prefix, nsACString& fault);

// Whether a connection of the listener `prefix` would work with `prefs` and
// have an authenticator ask for credentials, under a non-empty realm, on
// every path the authentication domains of `current` cover.
bool GuardsPaths(nsIPrefBranch* prefs, const nsACString& prefix, nsIPrefBranch* current);

// CheckListenerPrefs for a listener about to open: settings that pass are
// the ones its connections fall back on.
nsresult CheckOpeningListener(nsIPrefBranch* prefs, const nsACString& prefix, nsACString& fault);

// The settings a connection of the listener `prefix` works with: those of
// the preferences when they pass the check, else the last that passed for
// this listener (the fault logged once), else the check's failure.
nsresult ReadListenerSettings(nsIPrefBranch* prefs, const nsACString& prefix,
                              ListenerSettings& settings);

}  // namespace vemto::httpengine

#endif

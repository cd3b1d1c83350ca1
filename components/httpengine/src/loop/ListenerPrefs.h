// Reading a listener's preferences: what every connection reads at its
// start, and the check the provider makes once before the listener opens,
// which names the preference and its value that no connection could work
// with.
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

// The largest request body taken; on failure `fault` says why.
nsresult ReadMaxRequestSize(nsIPrefBranch* prefs, uint32_t* size, nsACString& fault);
// The authenticator the listener `prefix` names (none when the preference
// is missing or empty); on failure `fault` names the contract.
nsresult ReadAuthenticator(nsIPrefBranch* prefs, const nsACString& prefix,
                           nsCOMPtr<nsIHttpdAuthenticator>& authenticator, nsACString& fault);

// Everything a connection of the listener `prefix` needs from the
// preferences; on failure `fault` names the first that fails, with its value.
nsresult CheckListenerPrefs(nsIPrefBranch* prefs, const nsACString& prefix, nsACString& fault);

}  // namespace vemto::httpengine

#endif

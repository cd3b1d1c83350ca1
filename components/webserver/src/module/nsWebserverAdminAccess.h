// Whether a preference change would take the device from its administrator.
// Remote calls are taken only from users an authenticator let in, so the
// administrator reaches the remote services through a listener that is
// enabled, has a port and asks for credentials on the paths where it asks
// for them now. A change passes when such a listener is left both in the
// running server and at the next start:
// - the running server keeps the listeners it opened (as the server of
//   this process tells them: one enabled with a port may have failed to
//   open; without a server, those enabled with a port); a listener disabled by the change closes at
//   once, one given a port it cannot have keeps its old one until the next start, one moved to
//   another port opens there, and its connections read the authentication settings as the change
//   leaves them;
// - the next start opens the listeners the saved preferences enable with a
//   port, a deleted branch coming back with the defaults files' values.
// Where no listener lets the administrator in now, there is no way in to
// keep, and no change is refused for it. The listeners counted are those
// the caller reaches: a local-only listener binds [::1], so it counts only
// for a caller there.
#ifndef NSWEBSERVERADMINACCESS_H
#define NSWEBSERVERADMINACCESS_H

#include <string>
#include <vector>

#include "module/RemoteCaller.h"
#include "module/nsWebserverPrefsAfterChange.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverListenerCheck.h"
#include "nsString.h"
#include "server/ListenerPrefs.h"

namespace vemto::webserver {

// A TCP listener of the providers category whose provider can check its
// settings.
struct CheckedListener {
  nsCString name;  // the category entry's name without "ssl,": its preferences' prefix
  nsCOMPtr<nsIWebserverListenerCheck> check;
};

// The listeners of the providers category that can be checked (UDP
// providers, and providers without the check, left out).
std::vector<CheckedListener> CheckedListeners();

// NS_OK unless a listener the caller reaches guards the remote services
// with the preferences as they are (`prefs`, the store's root branch) and
// none would after the change, in the running server or at the next start.
nsresult CheckAdministratorAccess(const std::vector<CheckedListener>& listeners,
                                  nsIPrefBranch* prefs, nsWebserverPrefsAfterChange::Change change,
                                  const std::string& name, vemto::prefs::PrefValue value = {},
                                  const RemoteCaller& caller = {});

}  // namespace vemto::webserver

#endif

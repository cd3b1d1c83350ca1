#include "module/nsWebserverStarter.h"

#include <atomic>
#include <cstring>
#include "module/StartWarnings.h"

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIWebserver.h"
#include "nsServiceManagerUtils.h"
#include "server/nsWebserver.h"
#include "vemto/HostEnvironment.h"
#include "vemto/MultiProcessProxy.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr nsCID kWebserverCID = NS_WEBSERVER_CID;

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverStarter, nsIObserver)

nsWebserverStarter::nsWebserverStarter() {
  // The web-server process is started on purpose by the player; only the
  // player decides whether the server runs.
  if (vemto::GetHostEnvironment().processType != GeckoProcessType_Default) return;

  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID);
  if (!prefs) return;
  vemto::webserver::WarnOfValuesThatKeepOut(prefs);
  // Up with no listener, the device would keep the administrator out
  // without a word of why: the host ends instead, naming the files. A
  // missing switch is such a setting too, not a server turned off.
  bool autostart = false;
  if ((NS_FAILED(prefs->GetBoolPref(kAutostartPref, &autostart)) || autostart) &&
      vemto::webserver::EndStartWithoutNeededValues(prefs))
    return;
  StartIfAutostart();
  WatchRestartedProcess();
}

// A web-server process the player starts again, or the first one once the
// player's start went on without it, has no server running until it is
// told. One watcher for the process,
// however many starters are made.
void nsWebserverStarter::WatchRestartedProcess() {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return;
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  RefPtr<nsWebserverStarter> watcher = new nsWebserverStarter(Watcher{});
  if (!observers ||
      NS_FAILED(observers->AddObserver(watcher, vemto::kWebServerProcessRestartedTopic, false)))
    watching.store(false);
}

void nsWebserverStarter::StartIfAutostart() {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID);
  if (!prefs) return;
  bool autostart = false;
  if (NS_FAILED(prefs->GetBoolPref(kAutostartPref, &autostart)) || !autostart) return;

  // Local or, in the two-process mode, the proxy to the web-server process
  // (never a server of the player's own, even while that process is down:
  // the call then fails, and the topic below brings it back): the module's
  // factory decides.
  nsCOMPtr<nsIWebserver> server = do_GetService(kWebserverCID);
  if (server) (void)server->SetIsStarted(true);
}

NS_IMETHODIMP nsWebserverStarter::Observe(nsISupports*, const char* aTopic, const char16_t*) {
  if (aTopic && std::strcmp(aTopic, vemto::kWebServerProcessRestartedTopic) == 0)
    StartIfAutostart();
  return NS_OK;
}

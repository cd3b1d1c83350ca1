#include "module/nsWebserverStarter.h"

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIWebserver.h"
#include "nsServiceManagerUtils.h"
#include "server/nsWebserver.h"
#include "vemto/HostEnvironment.h"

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
  bool autostart = false;
  if (NS_FAILED(prefs->GetBoolPref(kAutostartPref, &autostart)) || !autostart) return;

  // Local or, in the two-process mode, the proxy to the web-server process:
  // the module's factory decides.
  nsCOMPtr<nsIWebserver> server = do_GetService(kWebserverCID);
  if (server) (void)server->SetIsStarted(true);
}

NS_IMETHODIMP nsWebserverStarter::Observe(nsISupports*, const char*, const char16_t*) {
  return NS_OK;
}

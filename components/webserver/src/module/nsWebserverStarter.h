// Starts the server by itself when the host's profile is ready: the host
// makes one starter for the profile-after-change category entry, and the
// starter's construction does the work, in the player process only and
// only when vemto.webserver.autostart is true. Every failure ends the work
// silently: the device then simply runs without its server; but a start
// that lacks a setting the server cannot run without, a defaults file not
// read whole, ends the host instead (module/StartWarnings.h). In the
// two-process mode the starter stays, and starts the server again in every
// web-server process that becomes ready after the player's start went on
// (one started again, or a first one slower than the player's wait).
#ifndef NSWEBSERVERSTARTER_H
#define NSWEBSERVERSTARTER_H

#include "nsIObserver.h"
#include "nsISupportsImpl.h"

class nsWebserverStarter final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  static constexpr const char* kAutostartPref = "vemto.webserver.autostart";

  nsWebserverStarter();

 private:
  // The one that waits for a restarted web-server process, and only that.
  struct Watcher {};
  explicit nsWebserverStarter(Watcher) {}
  ~nsWebserverStarter() = default;
  static void StartIfAutostart();
  static void WatchRestartedProcess();
};

#endif

// Starts the server by itself when the host's profile is ready: the host
// makes one starter for the profile-after-change category entry, and the
// starter's construction does the work, in the player process only and
// only when vemto.webserver.autostart is true. Every failure ends the work
// silently: the device then simply runs without its server.
#ifndef NSWEBSERVERSTARTER_H
#define NSWEBSERVERSTARTER_H

#include "nsIObserver.h"
#include "nsISupportsImpl.h"

// {447d78d3-e3a4-4c4c-af66-d43567635bcd}
#define NS_WEBSERVERSTARTER_CID                                                    \
  {                                                                                \
    0x447d78d3, 0xe3a4, 0x4c4c, { 0xaf, 0x66, 0xd4, 0x35, 0x67, 0x63, 0x5b, 0xcd } \
  }
#define NS_WEBSERVERSTARTER_CONTRACTID "@vemto/webserver/starter;1"

class nsWebserverStarter final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  static constexpr const char* kAutostartPref = "vemto.webserver.autostart";

  nsWebserverStarter();

 private:
  ~nsWebserverStarter() = default;
};

#endif

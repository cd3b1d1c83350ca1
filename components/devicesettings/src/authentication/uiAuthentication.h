// The web server's credentials: the user name in clear, the password as the
// platform cipher's text bound to that name. Callers never read the password
// back; they are told the mask in its place.
#ifndef DEVICESETTINGS_AUTHENTICATION_UIAUTHENTICATION_H
#define DEVICESETTINGS_AUTHENTICATION_UIAUTHENTICATION_H

#include "common/SettingsLogger.h"
#include "uiIAuthentication.h"

class uiAuthentication final : public uiIAuthentication,
                               public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAUTHENTICATION

 private:
  ~uiAuthentication() = default;
};

#endif

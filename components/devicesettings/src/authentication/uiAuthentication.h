// The web server's credentials.
#ifndef DEVICESETTINGS_AUTHENTICATION_UIAUTHENTICATION_H
#define DEVICESETTINGS_AUTHENTICATION_UIAUTHENTICATION_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIAuthentication.h"

class uiAuthentication final : public uiIAuthentication, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAUTHENTICATION

  uiAuthentication();

 private:
  ~uiAuthentication() = default;

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif

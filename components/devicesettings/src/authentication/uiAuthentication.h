// The web server's credentials: the user name in clear, the password as the
// platform cipher's text bound to that name. Callers never read the password
// back; they are told the mask in its place.
#ifndef DEVICESETTINGS_AUTHENTICATION_UIAUTHENTICATION_H
#define DEVICESETTINGS_AUTHENTICATION_UIAUTHENTICATION_H

#include "common/SettingsLogger.h"
#include "nsIPasswordCipher.h"
#include "nsIPrefBranch.h"
#include "uiIAuthentication.h"

class uiAuthentication final : public uiIAuthentication,
                               public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIAUTHENTICATION

 private:
  ~uiAuthentication() = default;

  // The cipher's text to store for `aUserName`: of `aPassword`, or for the
  // mask of the password already stored, re-enciphered when the name
  // changes. Empty `aCipherText` (and NS_OK): nothing to write.
  nsresult PasswordToStore(nsIPrefBranch* aPrefs, nsIPasswordCipher* aCipher,
                           const nsACString& aUserName, const nsACString& aPassword,
                           nsACString& aCipherText);
};

#endif

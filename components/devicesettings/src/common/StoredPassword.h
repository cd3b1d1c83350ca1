// Passwords kept in the preferences are kept enciphered, bound to the user
// name they go with (nsIPasswordCipher), beside a flag that says so; a
// value stored in clear before (no flag, or a flag beside a text that is no
// cipher text) is still read as it is, while a cipher text that no longer
// deciphers is an error, never a password. The names are those of
// vemto/EncipheredPrefs.h.
#ifndef DEVICESETTINGS_COMMON_STOREDPASSWORD_H
#define DEVICESETTINGS_COMMON_STOREDPASSWORD_H

#include "nsIPasswordCipher.h"
#include "nsIPrefBranch.h"
#include "nsString.h"

namespace vemto::devicesettings {

struct StoredPasswordKeys {
  const char* password;
  const char* crypted;  // true: `password` holds the cipher's text
  const char* userName;
  const char* defaultUserName;  // what `userName` means while unset
};

// The cipher's text to store for `userName`: of `password`, or, for the
// mask, of the password already stored, enciphered again when the name
// changes or it was stored in clear. Empty `cipherText` (and NS_OK):
// nothing to write. A cipher text that does not decipher is kept by the
// mask for the same name; for a new name the mask answers the cipher's
// failure.
nsresult PasswordToStore(nsIPrefBranch* prefs, nsIPasswordCipher* cipher,
                         const StoredPasswordKeys& keys, const nsACString& userName,
                         const nsACString& password, nsACString& cipherText);

// Overwrites a password's bytes before its buffer is given back.
void Wipe(nsACString& text);

}  // namespace vemto::devicesettings

#endif

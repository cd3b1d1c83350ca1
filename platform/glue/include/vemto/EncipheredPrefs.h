// The passwords the settings services keep in the preferences enciphered
// (nsIPasswordCipher), each bound to the user name it goes with, beside a
// flag that says it is enciphered. Only those services write the three
// names of each: they check the texts and encipher the password for the
// name. A door that writes preferences by name must leave all three alone
// (a password written there would stay in clear, and a name changed there
// would leave the password bound to another, which no login deciphers).
#ifndef VEMTO_ENCIPHEREDPREFS_H
#define VEMTO_ENCIPHEREDPREFS_H

#include <string>
#include <string_view>

#include "vemto/SecretPrefs.h"

namespace vemto {

struct EncipheredPassword {
  std::string_view password;
  std::string_view crypted;   // true: `password` holds the cipher's text
  std::string_view userName;  // the name the cipher's text is bound to
};

inline constexpr EncipheredPassword kEncipheredPasswords[] = {
    {"vemto.webserver.password", "vemto.webserver.password-crypted", "vemto.webserver.username"},
    {"vemto.network.proxy.http_password", "vemto.network.proxy.http_password-crypted",
     "vemto.network.proxy.http_login"},
    {"vemto.network.proxy.ssl_password", "vemto.network.proxy.ssl_password-crypted",
     "vemto.network.proxy.ssl_login"},
    {"vemto.network.proxy.ftp_password", "vemto.network.proxy.ftp_password-crypted",
     "vemto.network.proxy.ftp_login"},
};

// Whether `aName` (in any letter case) is one of the three names of an
// enciphered password.
inline bool IsEncipheredPasswordPref(std::string_view aName) {
  const std::string name = detail::LowerCase(aName);
  for (const EncipheredPassword& entry : kEncipheredPasswords)
    if (name == entry.password || name == entry.crypted || name == entry.userName) return true;
  return false;
}

}  // namespace vemto

#endif

// Which preference values are secret, and how a secret value appears in a
// log line. One rule for every component: the remote preference service
// keeps these values to the device, and traces show them masked.
//
// Secret are:
// - the listed keys (the server password; its enciphered form is the same
//   preference, "password-crypted" is only a flag saying so);
// - any key whose last segment is, or ends in, "password", "passwd",
//   "passphrase" or "secret" ("http_password", "external.password", ...);
// - any key whose last segment is "psk", "pin", "pincode", "pin-code",
//   "pin_code" or "key", or ends in one of them after "-" or "_" ("wpa-psk",
//   "sim_pin", "private-key"); these short words need the separator so that
//   "hotkey" or "spin" stay readable.
// Letter case is ignored.
#ifndef VEMTO_SECRETPREFS_H
#define VEMTO_SECRETPREFS_H

#include <string>
#include <string_view>

#include "vemto/AsciiChars.h"

namespace vemto {

inline constexpr std::string_view kSecretPrefs[] = {
    "vemto.webserver.password",
};
inline constexpr std::string_view kSecretSuffixes[] = {"password", "passwd", "passphrase",
                                                       "secret"};
inline constexpr std::string_view kSecretWords[] = {"psk",      "pin",      "pincode",
                                                    "pin-code", "pin_code", "key"};
// What a log line shows in place of a secret value.
inline constexpr char kMaskedValue[] = "********";

namespace detail {

inline std::string LowerCase(std::string_view aText) {
  std::string lower(aText);
  for (char& c : lower) c = vemto::ToAsciiLower(c);
  return lower;
}

inline bool EndsWith(std::string_view aText, std::string_view aEnd) {
  return aText.size() >= aEnd.size() && aText.substr(aText.size() - aEnd.size()) == aEnd;
}

}  // namespace detail

inline bool IsSecretPref(std::string_view aName) {
  const std::string name = detail::LowerCase(aName);
  for (std::string_view secret : kSecretPrefs)
    if (name == secret) return true;
  const size_t dot = name.rfind('.');
  const std::string_view last =
      std::string_view(name).substr(dot == std::string::npos ? 0 : dot + 1);
  for (std::string_view suffix : kSecretSuffixes)
    if (detail::EndsWith(last, suffix)) return true;
  for (std::string_view word : kSecretWords) {
    if (last == word) return true;
    if (last.size() > word.size() && detail::EndsWith(last, word)) {
      const char before = last[last.size() - word.size() - 1];
      if (before == '-' || before == '_') return true;
    }
  }
  return false;
}

// The text a log line shows for the value `aValue` of the key `aName`:
// masked when the key is secret or the caller marks the value secret.
inline std::string LoggedValue(std::string_view aName, std::string_view aValue,
                               bool aSecret = false) {
  return aSecret || IsSecretPref(aName) ? std::string(kMaskedValue) : std::string(aValue);
}

}  // namespace vemto

#endif

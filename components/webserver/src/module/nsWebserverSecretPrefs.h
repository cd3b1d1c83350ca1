// Which preferences the remote preference service keeps to the device: the
// values of secret preferences never leave it, and the logging
// configuration path and the forwarding proxy's allow-list cannot be
// changed from outside in any way: not set (a configuration of the caller's
// choice could send every log line, or write files, anywhere; an allow-list
// of the caller's choice opens the device's loopback services to it), and
// not cleared, reset, deleted, locked or unlocked either (each changes which
// setting the device runs with, or whether the device itself may change
// it).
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
#ifndef NSWEBSERVERSECRETPREFS_H
#define NSWEBSERVERSECRETPREFS_H

#include <cctype>
#include <string>
#include <string_view>

namespace vemto::webserver {

inline constexpr std::string_view kSecretPrefs[] = {
    "vemto.webserver.password",
};
inline constexpr std::string_view kSecretSuffixes[] = {"password", "passwd", "passphrase",
                                                       "secret"};
inline constexpr std::string_view kSecretWords[] = {"psk",      "pin",      "pincode",
                                                    "pin-code", "pin_code", "key"};

// The forwarding proxy's allow-list guards loopback services against the
// very callers who could otherwise widen it.
inline constexpr std::string_view kRemotelyUnsettablePrefs[] = {
    "vemto.log.conf-file",
    "vemto.webserver.httpd.proxy.allow",
};

namespace detail {

inline std::string LowerCase(std::string_view aText) {
  std::string lower(aText);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

inline bool IsRemotelyUnsettablePref(std::string_view aName) {
  const std::string name = detail::LowerCase(aName);
  for (std::string_view key : kRemotelyUnsettablePrefs)
    if (name == key) return true;
  return false;
}

// Whether deleting or resetting the branch `aStartingAt` would reach a
// preference that cannot be set remotely. The branch is read as the store
// reads it: ending in "." (or empty) it is a prefix; otherwise it is that
// preference and the ones below it after a ".".
inline bool BranchHasRemotelyUnsettablePref(std::string_view aStartingAt) {
  const std::string branch = detail::LowerCase(aStartingAt);
  for (std::string_view key : kRemotelyUnsettablePrefs) {
    if (key.substr(0, branch.size()) != branch) continue;
    if (branch.empty() || branch.back() == '.' || key.size() == branch.size() ||
        key[branch.size()] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace vemto::webserver

#endif

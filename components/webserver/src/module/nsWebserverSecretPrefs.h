// Which preferences the remote preference service keeps to the device: the
// values of secret preferences never leave it, and the logging
// configuration path, the forwarding proxy's allow-list and the server's
// credentials cannot be changed from outside in any way: not set (a
// configuration of the caller's choice could send every log line, or write
// files, anywhere; an allow-list of the caller's choice opens the device's
// loopback services to it; a user name or password written here is neither
// checked nor enciphered for the name, and no login works after it: the
// settings service's authentication area is the way to change them), and
// not cleared, reset, deleted, locked or unlocked either (each changes which
// setting the device runs with, or whether the device itself may change
// it). The same holds for every password the settings services keep
// enciphered, with its flag and the name it is bound to
// (vemto/EncipheredPrefs.h, the server's credentials among them): written
// here, a password would stay in clear.
//
// Which keys are secret is the utility library's rule (vemto/SecretPrefs.h).
#ifndef NSWEBSERVERSECRETPREFS_H
#define NSWEBSERVERSECRETPREFS_H

#include <string>
#include <string_view>

#include "vemto/EncipheredPrefs.h"
#include "vemto/SecretPrefs.h"

namespace vemto::webserver {

using vemto::IsSecretPref;

// The forwarding proxy's allow-list guards loopback services against the
// very callers who could otherwise widen it.
inline constexpr std::string_view kRemotelyUnsettablePrefs[] = {
    "vemto.log.conf-file",
    "vemto.webserver.httpd.proxy.allow",
};

namespace detail {
using vemto::detail::LowerCase;
}  // namespace detail

inline bool IsRemotelyUnsettablePref(std::string_view aName) {
  const std::string name = detail::LowerCase(aName);
  for (std::string_view key : kRemotelyUnsettablePrefs)
    if (name == key) return true;
  return vemto::IsEncipheredPasswordPref(name);
}

// Whether the branch `aBranch` reaches the preference `aName`, as the store
// reads branches: ending in "." (or empty) it is a prefix; otherwise it is
// that preference and the ones below it after a ".".
inline bool InBranch(std::string_view aName, std::string_view aBranch) {
  if (aName.substr(0, aBranch.size()) != aBranch) return false;
  return aBranch.empty() || aBranch.back() == '.' || aName.size() == aBranch.size() ||
         aName[aBranch.size()] == '.';
}

// Whether deleting or resetting the branch `aStartingAt` would reach a
// preference that cannot be set remotely.
inline bool BranchHasRemotelyUnsettablePref(std::string_view aStartingAt) {
  const std::string branch = detail::LowerCase(aStartingAt);
  for (std::string_view key : kRemotelyUnsettablePrefs)
    if (InBranch(key, branch)) return true;
  for (const vemto::EncipheredPassword& entry : vemto::kEncipheredPasswords)
    if (InBranch(entry.password, branch) || InBranch(entry.crypted, branch) ||
        InBranch(entry.userName, branch))
      return true;
  return false;
}

}  // namespace vemto::webserver

#endif

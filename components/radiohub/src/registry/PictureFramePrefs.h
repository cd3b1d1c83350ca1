// The picture-frame preferences that make up an e-paper device's
// configuration, and where its ".config" keeps each of them.
#ifndef RADIOHUB_REGISTRY_PICTUREFRAMEPREFS_H
#define RADIOHUB_REGISTRY_PICTUREFRAMEPREFS_H

#include <string>
#include <vector>

#include "nsIPrefBranch.h"
#include "nsString.h"

namespace vemto::radiohub {

// Common to every device; "*" is a plain character of these names.
inline constexpr char kCommonPictureFrameBranch[] = "vemto.radio-hub.device.tavrin.*.pictureframe.";

// The ".config" keys of a device's authentication method (text) and pin
// (integer); its preferences are these keys under the device's branch.
inline constexpr char16_t kMethodKey[] = u"pictureframe.wpan1.authentication.method";
inline constexpr char16_t kPinKey[] = u"pictureframe.wpan1.authentication.pincode";

// The names of the preferences below `aBranch`.
nsresult ChildList(nsIPrefBranch* aPrefs, const nsACString& aBranch,
                   std::vector<std::string>& aNames);

// The ".config" key of a preference: its name from "pictureframe" on.
std::string ConfigurationKey(const std::string& aPrefName);

// One key of a device's configuration and the preferences that may give
// its value, the winning one last.
struct KeyPrefs {
  std::string key;
  std::vector<std::string> names;
};

// The keys of the common branch's preferences `aCommon` and of the
// device's own `aOwn`, each once, in the order first listed: a device's own
// preference wins over the common one of the same key, whatever its type.
std::vector<KeyPrefs> PrefsByKey(const std::vector<std::string>& aCommon,
                                 const std::vector<std::string>& aOwn);

// The branch of the device whose id (slot number) is `aId`.
nsCString OwnPictureFrameBranch(const nsACString& aId);

// The preferences of both branches of device `aId`, by key as above.
nsresult DevicePrefsByKey(nsIPrefBranch* aPrefs, const nsACString& aId,
                          std::vector<KeyPrefs>& aKeys);

}  // namespace vemto::radiohub

#endif

// The picture-frame preferences of a device's configuration: listed by
// branch, keyed as its files keep them.
#include "registry/PictureFramePrefs.h"

#include <algorithm>

#include "Log4Sequence.h"
#include "nsMemory.h"

namespace vemto::radiohub {

// Appends to `aNames` without clearing it first, so names already there are kept, and a failed
// listing adds nothing.
nsresult ChildList(nsIPrefBranch* aPrefs, const nsACString& aBranch,
                   std::vector<std::string>& aNames) {
  uint32_t count = 0;
  char** children = nullptr;
  nsresult rv = aPrefs->GetChildList(PromiseFlatCString(aBranch).get(), &count, &children);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < count; ++i) {
    aNames.emplace_back(children[i]);
    // The strings and the array holding them are separate allocations, both owned by the caller of
    // GetChildList, so each name is freed once copied and the array last.
    NS_Free(children[i]);
  }
  NS_Free(children);
  return NS_OK;
}

std::string ConfigurationKey(const std::string& aPrefName) {
  // "vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.method" gives
  // "pictureframe.wpan1.authentication.method", the same key its "*" counterpart gives. A name
  // without the word is its own key.
  const size_t at = aPrefName.find("pictureframe");
  return at == std::string::npos ? aPrefName : aPrefName.substr(at);
}

std::vector<KeyPrefs> PrefsByKey(const std::vector<std::string>& aCommon,
                                 const std::vector<std::string>& aOwn) {
  std::vector<KeyPrefs> keys;
  // The common branch must come first: a later name is appended behind an earlier one of the same
  // key, and the last one wins.
  for (const auto* branch : {&aCommon, &aOwn}) {
    for (const std::string& name : *branch) {
      const std::string key = ConfigurationKey(name);
      // A linear search over a vector keeps the keys in the order first listed, which a sorted map
      // would lose.
      auto known = std::find_if(keys.begin(), keys.end(),
                                [&](const KeyPrefs& aKnown) { return aKnown.key == key; });
      if (known == keys.end()) known = keys.insert(keys.end(), KeyPrefs{key, {}});
      known->names.push_back(name);
    }
  }
  return keys;
}

nsCString OwnPictureFrameBranch(const nsACString& aId) {
  return "vemto.radio-hub.device.tavrin."_ns + aId + ".pictureframe."_ns;
}

nsresult DevicePrefsByKey(nsIPrefBranch* aPrefs, const nsACString& aId,
                          std::vector<KeyPrefs>& aKeys) {
  std::vector<std::string> common;
  nsresult rv = ChildList(aPrefs, nsLiteralCString(kCommonPictureFrameBranch), common);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> own;
  rv = ChildList(aPrefs, OwnPictureFrameBranch(aId), own);
  NS_ENSURE_SUCCESS(rv, rv);
  // Assigned only once both branches are listed, so a failure leaves the caller's `aKeys` as it
  // was.
  aKeys = PrefsByKey(common, own);
  return NS_OK;
}

}  // namespace vemto::radiohub

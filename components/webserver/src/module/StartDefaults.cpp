/*
 * Keeps one process-wide map of default preference values behind a mutex. KeepStartDefaults fills
 * it from a branch, ReadStartDefault copies single values out, and ForgetStartDefaults empties it,
 * after which reads return false.
 */
#include "module/StartDefaults.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "module/nsWebserverPrefsAfterChange.h"
#include "nsMemory.h"

namespace vemto::webserver {

namespace {

std::mutex gStartDefaultsLock;
std::map<std::string, vemto::prefs::PrefValue, std::less<>> gStartDefaults;

}  // namespace

void KeepStartDefaults(nsIPrefBranch* aDefaults) {
  std::map<std::string, vemto::prefs::PrefValue, std::less<>> kept;
  uint32_t count = 0;
  char** names = nullptr;
  if (aDefaults && NS_SUCCEEDED(aDefaults->GetChildList("", &count, &names)) && names) {
    for (uint32_t i = 0; i < count; ++i) {
      vemto::prefs::PrefValue value;
      if (ReadPrefValue(aDefaults, names[i], value)) kept.emplace(names[i], std::move(value));
    }
    NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
  }
  // The branch is read before the lock is taken, so readers wait only for the swap. A null branch
  // or failed listing swaps in an empty map.
  const std::lock_guard<std::mutex> guard(gStartDefaultsLock);
  gStartDefaults.swap(kept);
}

void ForgetStartDefaults() {
  // Declared before the guard, so the old values are destroyed after the lock is released.
  std::map<std::string, vemto::prefs::PrefValue, std::less<>> gone;
  const std::lock_guard<std::mutex> guard(gStartDefaultsLock);
  gStartDefaults.swap(gone);
}

bool ReadStartDefault(const char* aName, vemto::prefs::PrefValue& aValue) {
  if (!aName) return false;
  const std::lock_guard<std::mutex> guard(gStartDefaultsLock);
  const auto found = gStartDefaults.find(std::string_view(aName));
  if (found == gStartDefaults.end()) return false;
  aValue = found->second;
  return true;
}

}  // namespace vemto::webserver

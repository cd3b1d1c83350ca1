#include "webdav/LockTimeout.h"

#include <cstdlib>
#include <string>

#include "nsIPrefBranch.h"

namespace vemto::httpengine {

int32_t LockMaxSeconds(nsIPrefBranch* aPrefs) {
  int32_t seconds = 0;
  if (!aPrefs || NS_FAILED(aPrefs->GetIntPref(kLockMaxTimeoutPref, &seconds)) || seconds < 1) {
    return kDefaultLockMaxSeconds;
  }
  return seconds;
}

int32_t LockSeconds(std::string_view aTimeoutHeader, int32_t aMaxSeconds) {
  constexpr std::string_view kSecond = "Second-";
  const size_t at = aTimeoutHeader.find(kSecond);
  if (at == std::string_view::npos) return aMaxSeconds;
  // strtol needs a terminated text; it clamps what overflows, which the cap
  // below then handles (scanf would leave it undefined).
  const std::string number(aTimeoutHeader.substr(at + kSecond.size()));
  const long wanted = std::strtol(number.c_str(), nullptr, 0);
  if (wanted <= 0) return aMaxSeconds;
  return wanted < aMaxSeconds ? static_cast<int32_t>(wanted) : aMaxSeconds;
}

}  // namespace vemto::httpengine

// How long a new or refreshed lock lasts: the client's "Timeout" wish,
// capped by the preference that bounds every lock.
#ifndef HTTPENGINE_WEBDAV_LOCKTIMEOUT_H
#define HTTPENGINE_WEBDAV_LOCKTIMEOUT_H

#include <cstdint>
#include <string_view>

class nsIPrefBranch;

namespace vemto::httpengine {

inline constexpr char kLockMaxTimeoutPref[] = "vemto.webserver.httpd.lock.max-timeout";
inline constexpr int32_t kDefaultLockMaxSeconds = 300;

// The preference, or the default when it is unset, unreadable or below 1
// (`prefs` may be null).
int32_t LockMaxSeconds(nsIPrefBranch* prefs);

// The number after the first "Second-" of the header when it is above 0,
// capped at `maxSeconds`; `maxSeconds` for anything else ("Infinite", no
// number, 0, a negative number). The number reads as C's "%i" does: decimal,
// or hexadecimal after "0x", or octal after a leading "0".
int32_t LockSeconds(std::string_view timeoutHeader, int32_t maxSeconds);

}  // namespace vemto::httpengine

#endif

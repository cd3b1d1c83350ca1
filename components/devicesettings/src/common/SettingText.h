// The checks a text passes before it is stored: a server name before it
// reaches a configuration file or a URL of the platform, and the other texts
// of the settings before they reach the preference file, which would cut
// them at a NUL or make one line several. A setter checks every text it is
// given before its first write, so that a refused call changes nothing.
#ifndef DEVICESETTINGS_COMMON_SETTINGTEXT_H
#define DEVICESETTINGS_COMMON_SETTINGTEXT_H

#include <cstddef>

#include "nsString.h"

namespace vemto::devicesettings {

// The longest host name the name service takes.
inline constexpr size_t kMaxHostBytes = 253;
// The longest single-line text (a login, a list of hosts) a setting keeps:
// each change saves the whole preference file again.
inline constexpr size_t kMaxLineTextBytes = 4096;
// The longest password a setting keeps, the server's as a proxy's: each
// login works through it, and each change saves it with the whole file.
inline constexpr size_t kMaxPasswordBytes = 1024;

// False for a text longer than kMaxHostBytes or that could end a
// configuration line or a URL's host part or start another: whitespace,
// control characters, ';', '/', '#' and quotes. Host names (also with '_'),
// IPv4 and IPv6 literals pass.
bool IsHostText(const nsACString& aText);

// False for a text of more than `aMaxBytes` bytes or with CR, LF or NUL.
bool IsLineText(const nsACString& aText, size_t aMaxBytes = kMaxLineTextBytes);

// False for a password of more than kMaxPasswordBytes bytes or with CR, LF
// or NUL. Whether an empty one will do is the caller's choice.
bool IsPasswordText(const nsACString& aPassword);

// True when the text holds a NUL, where a stored text would end: the
// platform's records and adapters, like the preference file, read texts as
// C strings.
bool HasNul(const nsACString& aText);
// True when any of the texts holds one.
template <class... More>
requires(sizeof...(More) > 0) bool HasNul(const nsACString& aText, const More&... aMore) {
  return HasNul(aText) || HasNul(aMore...);
}

}  // namespace vemto::devicesettings

#endif

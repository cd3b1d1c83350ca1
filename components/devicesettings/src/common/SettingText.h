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

// The longest network name (SSID) a wireless network has.
inline constexpr size_t kMaxSsidBytes = 32;
// The longest access point name a mobile network takes.
inline constexpr size_t kMaxApnBytes = 100;

// True for a host name of RFC 1123 (dot-separated labels of 1-63 letters,
// digits and '-', no label starting or ending with '-', at most
// kMaxHostBytes in all) and for an IPv4 or IPv6 literal (the latter also in
// brackets); false for anything else, the empty text included. A host ends
// up in a configuration file or a URL, where anything more could end a line
// or a host part or start another.
bool IsHostName(const nsACString& aText);

// True for an SSID: 1 to kMaxSsidBytes bytes of UTF-8 without control
// characters (the platform keeps it as JSON text, one line).
bool IsSsid(const nsACString& aText);

// True for what a WPA network's key can be: a passphrase of 8 to 63
// printable ASCII characters, or 64 hexadecimal digits; or the empty text
// of an open network. What the security values mean is the platform's, so
// the key is checked for what any of them can take.
bool IsWirelessKey(const nsACString& aText);

// True for an access point name: at most kMaxApnBytes of ASCII letters,
// digits, '-' and '.' (empty: the network's default).
bool IsApn(const nsACString& aText);

// False for a text of more than `aMaxBytes` bytes, with CR, LF or NUL, or
// that is no UTF-8 (no caller could be answered it as text).
bool IsLineText(const nsACString& aText, size_t aMaxBytes = kMaxLineTextBytes);

// False for a password of more than kMaxPasswordBytes bytes, with CR, LF
// or NUL, or that is no UTF-8. Whether an empty one will do is the caller's choice.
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

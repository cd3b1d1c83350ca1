// The check a server name passes before it reaches a configuration file or
// a URL of the platform.
#ifndef DEVICESETTINGS_COMMON_HOSTTEXT_H
#define DEVICESETTINGS_COMMON_HOSTTEXT_H

#include "nsString.h"

namespace vemto::devicesettings {

// False for a text that could end a configuration line or a URL's host part
// or start another: whitespace, control characters, ';', '/', '#' and quotes.
// Host names (also with '_'), IPv4 and IPv6 literals pass.
bool IsHostText(const nsACString& aText);

}  // namespace vemto::devicesettings

#endif

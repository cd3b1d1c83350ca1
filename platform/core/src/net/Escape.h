// The one implementation of percent-encoding behind nsEscape.h, on standard
// strings so that the URL parser can use it without conversions.
#ifndef VEMTO_CORE_ESCAPE_H
#define VEMTO_CORE_ESCAPE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemto::net {

// nsEscapeMask values; nullopt for any other mask.
std::optional<std::string> EscapeForMask(std::string_view text, uint32_t mask);

// EscapeURLFlags.
std::string EscapeURLParts(std::string_view text, uint32_t flags);

std::string Unescape(std::string_view text, uint32_t flags);

}  // namespace vemto::net

#endif

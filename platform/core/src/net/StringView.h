// A narrow string's characters as a std::string_view, for the parsers of
// URIs, escapes and header texts.
#ifndef VEMTO_NET_STRINGVIEW_H
#define VEMTO_NET_STRINGVIEW_H

#include <string_view>

#include "nsString.h"

namespace vemto::net {

inline std::string_view View(const nsACString& s) { return {s.BeginReading(), s.Length()}; }

}  // namespace vemto::net

#endif

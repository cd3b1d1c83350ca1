// A narrow string's characters as a std::string_view, for the parsers of
// URIs, escapes and header texts, and their results back into a string.
#ifndef VEMTO_NET_STRINGVIEW_H
#define VEMTO_NET_STRINGVIEW_H

#include <string_view>

#include "nsString.h"

namespace vemto::net {

inline std::string_view View(const nsACString& s) { return {s.BeginReading(), s.Length()}; }

inline void Assign(nsACString& out, std::string_view value) {
  out.Assign(value.data(), nsACString::size_type(value.size()));
}

}  // namespace vemto::net

#endif

// Small readers of header values shared by file delivery: a value as a
// string view, and a list item without the spaces around it.
#ifndef HTTPENGINE_FILES_HEADERTEXT_H
#define HTTPENGINE_FILES_HEADERTEXT_H

#include <string_view>

#include "nsString.h"

namespace vemto::httpengine {

inline std::string_view View(const nsACString& text) {
  return std::string_view(text.BeginReading(), text.Length());
}

// Without the spaces and tabs (HTTP's optional white space) at both ends.
inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace vemto::httpengine

#endif

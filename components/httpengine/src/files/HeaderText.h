// Small readers of header values shared by file delivery: a value as a
// string view, a list item without the spaces around it, and the items of
// a list.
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

// Calls `visit` with each item of a comma-separated header list, without
// the blanks around it; empty items are passed as well.
template <class Visit>
void ForEachListItem(std::string_view list, Visit&& visit) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    visit(TrimSpace(list.substr(start, comma - start)));
    start = comma + 1;
  }
}

}  // namespace vemto::httpengine

#endif

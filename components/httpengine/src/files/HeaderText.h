// Small readers and writers of header values shared across the engine: a
// value as a string view, a list item without the spaces around it, the
// items of a list, names compared without regard to case, and a text
// written as a quoted string.
#ifndef HTTPENGINE_FILES_HEADERTEXT_H
#define HTTPENGINE_FILES_HEADERTEXT_H

#include <string_view>

#include "nsString.h"
#include "vemto/AsciiChars.h"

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

// Header names and tokens compare without regard to ASCII case.
inline bool EqualsIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (vemto::ToAsciiLower(left[i]) != vemto::ToAsciiLower(right[i])) return false;
  }
  return true;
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

// Appends `text` as a quoted string: between double quotes, with '"' and
// '\\' escaped, so that no text of a preference or a request ends the value
// early or runs into the parameters after it. Control bytes are the
// caller's to keep out: a header line cannot carry them all.
inline void AppendQuotedString(nsACString& out, std::string_view text) {
  out.Append('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.Append('\\');
    out.Append(c);
  }
  out.Append('"');
}

}  // namespace vemto::httpengine

#endif

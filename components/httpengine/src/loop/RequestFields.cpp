/*
 * Finds a value by exact name in delimited text; cookies and queries differ only in the separator
 * given to FindPair. The results are views into the caller's text and last no longer than it does.
 */
#include "loop/RequestFields.h"

namespace vemto::httpengine {

namespace {

// The value of the first `separator`-delimited element "name=value" whose
// name, after leading spaces, is exactly `name`.
std::optional<std::string_view> FindPair(std::string_view text, char separator,
                                         std::string_view name) {
  while (true) {
    const size_t end = text.find(separator);
    std::string_view element = text.substr(0, end);
    const size_t start = element.find_first_not_of(' ');
    if (start != std::string_view::npos) element.remove_prefix(start);
    const size_t equals = element.find('=');
    // An element without '=' is passed over: in "a;a=1" the name "a" gives "1". "a=" gives an
    // empty value, not nullopt.
    if (equals != std::string_view::npos && element.substr(0, equals) == name)
      return element.substr(equals + 1);
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string_view> CookieValue(std::string_view aCookies, std::string_view aName) {
  return FindPair(aCookies, ';', aName);
}

std::optional<std::string_view> QueryParameter(std::string_view aQuery, std::string_view aName) {
  return FindPair(aQuery, '&', aName);
}

}  // namespace vemto::httpengine

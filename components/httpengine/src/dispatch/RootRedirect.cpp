/*
 * Checks a "host" value character by character against a narrow host syntax and cuts the port off
 * a value that passed. The check must come first, because the cutting relies on a non-empty value
 * and a closed bracket.
 */
#include "dispatch/RootRedirect.h"

#include <string_view>

#include "files/HeaderText.h"

namespace vemto::httpengine {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty, or ":" followed by at least one digit and nothing else.
bool IsPortSuffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest[0] != ':') return false;
  for (char c : rest.substr(1))
    if (!IsAsciiDigit(c)) return false;
  return true;
}

}  // namespace

bool IsRedirectableHost(const nsACString& aHost) {
  std::string_view host = View(aHost);
  if (host.empty()) return false;
  if (host[0] == '[') {
    size_t close = host.find(']');
    // At least two characters must stand between the brackets: "[::]" has its close at 3 and
    // passes this test, "[:]" has it at 2 and is refused.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : host.substr(1, close - 1))
      if (!IsHexDigit(c) && c != ':' && c != '.') return false;
    return IsPortSuffix(host.substr(close + 1));
  }
  size_t colon = host.find(':');
  // Without a colon the count is npos, which takes the whole value as the name.
  std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name)
    if (!IsAsciiAlnum(c) && c != '.' && c != '-') return false;
  return colon == std::string_view::npos || IsPortSuffix(host.substr(colon));
}

nsDependentCSubstring HostWithoutPort(const nsACString& aHost) {
  std::string_view host = View(aHost);
  // For "[::1]:8080" the bracket is at 4, so end is 5 and "[::1]" is kept; the colons inside the
  // literal are never searched. The result points into aHost's text, so aHost must outlive it.
  size_t end = host[0] == '[' ? host.find(']') + 1 : host.find(':');
  if (end == std::string_view::npos) end = host.size();
  return Substring(aHost, 0, uint32_t(end));
}

}  // namespace vemto::httpengine

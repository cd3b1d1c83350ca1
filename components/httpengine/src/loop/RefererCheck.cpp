/*
 * Decides whether the page named by an origin or referer has the host and port of the request's
 * host header. OriginIsOwn refuses what is not a single bare origin and leaves the rest to
 * SourceMatchesHost, which strips the scheme, splits both sides with SplitAuthority and compares
 * ports, then host text, then address bytes.
 */
#include "loop/RefererCheck.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <string>

namespace vemto::httpengine {

namespace {

// The host is a view into the text that was split and keeps the brackets of an IPv6 literal.
struct Authority {
  std::string_view host;
  int port;
};

// Splits "host[:port]" (an IPv6 literal in brackets) with `defaultPort`
// when no port is given; nullopt for a port that is not a number.
std::optional<Authority> SplitAuthority(std::string_view aAuthority, int aDefaultPort) {
  size_t colon = std::string_view::npos;
  bool inBrackets = false;
  // Finds the last colon outside brackets: "[::1]:8080" splits at index 5 into "[::1]" and 8080.
  for (size_t i = 0; i < aAuthority.size(); ++i) {
    if (aAuthority[i] == '[') inBrackets = true;
    if (aAuthority[i] == ']') inBrackets = false;
    if (aAuthority[i] == ':' && !inBrackets) colon = i;
  }
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == aAuthority.size())
    return Authority{aAuthority, aDefaultPort};
  std::string_view digits = aAuthority.substr(colon + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars accepts a minus sign and stops at the first character that is no digit: "80x" gives
  // 80 but leaves the end short, so it is refused.
  if (ec != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535)
    return std::nullopt;
  return Authority{aAuthority.substr(0, colon), port};
}

// The address bytes of an IPv4 or IPv6 literal, with its family in front.
std::optional<std::string> ParseAddress(std::string_view aHost) {
  if (aHost.size() > 2 && aHost.front() == '[' && aHost.back() == ']')
    aHost = aHost.substr(1, aHost.size() - 2);
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(aHost);
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
    return std::string("4") + std::string(reinterpret_cast<char*>(bytes), sizeof(in_addr));
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
    return std::string("6") + std::string(reinterpret_cast<char*>(bytes), sizeof(in6_addr));
  return std::nullopt;
}

}  // namespace

bool OriginIsOwn(std::string_view aOrigin, std::string_view aHost) {
  if (aOrigin.empty()) return true;
  // Several origins arrive joined by commas; an origin has no path.
  const size_t scheme = aOrigin.find("://");
  // The search starts behind "://" so that its own slashes do not count. "null" has no "://" and
  // fails here.
  if (scheme == std::string_view::npos ||
      aOrigin.find_first_of(", \t/", scheme + 3) != std::string_view::npos) {
    return false;
  }
  return SourceMatchesHost(aOrigin, aHost);
}

bool SourceMatchesHost(std::string_view aSource, std::string_view aHost) {
  if (aHost.empty()) return false;
  int defaultPort = 0;
  if (aSource.starts_with("http://")) {
    defaultPort = 80;
    aSource.remove_prefix(7);
  } else if (aSource.starts_with("https://")) {
    defaultPort = 443;
    aSource.remove_prefix(8);
  } else {
    return false;
  }
  const auto source = SplitAuthority(aSource.substr(0, aSource.find('/')), defaultPort);
  const auto host = SplitAuthority(aHost, defaultPort);
  if (!source || !host || source->port != host->port) return false;
  if (source->host == host->host) return true;
  const auto a = ParseAddress(source->host);
  // Two host names both parse to nullopt, and empty optionals compare equal, so without testing
  // `a` any name would match any other.
  return a && a == ParseAddress(host->host);
}

}  // namespace vemto::httpengine

/*
 * Checks a Destination value and yields a decoded path or the status to answer. An absolute URI
 * first has its scheme and authority compared with the request's own, then is cut down to its
 * path; a value starting with "/" goes without that comparison. Both forms end in
 * CanonicalRequestPath, so they obey the same path rules.
 */
#include "webdav/Destination.h"

#include <optional>
#include <string>

#include "parser/RequestPath.h"
#include "vemto/AsciiChars.h"

namespace vemto::httpengine {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = vemto::ToAsciiLower(c);
  return out;
}

struct Authority {
  std::string host;
  uint32_t port = 0;
};

// host[:port], or [v6]:port; nullopt for a port that is no number.
std::optional<Authority> ParseAuthority(std::string_view text, uint32_t defaultPort) {
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) text.remove_prefix(at + 1);  // user information
  size_t hostEnd = text.size();
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8443" the host is "[::1]", brackets kept, and the rest ":8443"; the colons inside
    // are not taken for the port's.
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostEnd = close + 1;
  } else {
    hostEnd = std::min(text.find(':'), text.size());
  }
  Authority authority{Lower(text.substr(0, hostEnd)), defaultPort};
  std::string_view rest = text.substr(hostEnd);
  if (rest.empty()) return authority;
  if (rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  if (rest.empty()) return authority;  // "host:" keeps the default
  // Five digits reach at most 99999, so the sum below cannot overflow; "000080" is refused as
  // well.
  if (rest.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + uint32_t(c - '0');
  }
  authority.port = port;
  return authority;
}

// Whether an absolute Destination names this server: 0, else its status.
uint16_t CheckServer(const DestinationRequest& request, std::string_view scheme,
                     std::string_view authority) {
  // The request's own scheme only: the same host and port under the other
  // scheme is another server as far as the client can tell.
  if (Lower(scheme) != (request.secure ? "https" : "http")) return 502;
  const uint32_t defaultPort = request.secure ? 443 : 80;
  if (request.host.empty()) return 0;
  const auto destination = ParseAuthority(authority, defaultPort);
  if (!destination) return 400;
  const auto own = ParseAuthority(request.host, request.secure ? 443 : 80);
  if (!own) return 400;
  if (destination->host != own->host || destination->port != own->port) return 502;
  return 0;
}

}  // namespace

uint16_t ParseDestination(const DestinationRequest& request, nsAString& path) {
  path.Truncate();
  std::string_view text = request.header;
  if (text.empty()) return 400;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string_view::npos) {
    const size_t authorityStart = schemeEnd + 3;
    const size_t pathStart = text.find('/', authorityStart);
    if (pathStart == std::string_view::npos || pathStart == authorityStart) return 400;
    const std::string_view authority = text.substr(authorityStart, pathStart - authorityStart);
    if (authority.find_first_of("?#") != std::string_view::npos) return 400;
    if (uint16_t status = CheckServer(request, text.substr(0, schemeEnd), authority)) {
      return status;
    }
    text.remove_prefix(pathStart);
  } else if (text.front() != '/') {
    return 400;
  }
  // Cut before decoding, so an encoded "%3F" or "%23" is not taken for the start of a query or
  // fragment.
  text = text.substr(0, text.find_first_of("?#"));

  nsAutoCString normalised;
  if (NS_FAILED(CanonicalRequestPath(text, normalised, path))) return 400;
  return 0;
}

}  // namespace vemto::httpengine

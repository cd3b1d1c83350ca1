// The Destination of COPY and MOVE: a path of this server, found and
// checked the way the request's own path is, so that no spelling of it
// reaches outside the storage tree or names another server.
#ifndef HTTPENGINE_WEBDAV_DESTINATION_H
#define HTTPENGINE_WEBDAV_DESTINATION_H

#include <cstdint>
#include <string_view>

#include "nsString.h"

namespace vemto::httpengine {

struct DestinationRequest {
  std::string_view header;  // the Destination value as received
  std::string_view host;    // the request's Host; empty when it has none
  bool secure = false;      // the request came over TLS
};

// 0 with `path` set to the decoded, normalised destination path; otherwise
// the status to answer: 400 for a value that is no path below the root (no
// path, no authority, an encoded dot segment, a NUL or backslash once
// decoded), 502 for an absolute URI naming another scheme than the
// request's own (http, or https over TLS), or another host or port than the
// request's Host (ports compare with the scheme's default). A request
// without Host cannot tell: the authority is then not compared.
uint16_t ParseDestination(const DestinationRequest& request, nsAString& path);

}  // namespace vemto::httpengine

#endif

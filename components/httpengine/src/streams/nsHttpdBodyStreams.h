// The body stream of a parsed request.
#ifndef HTTPENGINE_STREAMS_NSHTTPDBODYSTREAMS_H
#define HTTPENGINE_STREAMS_NSHTTPDBODYSTREAMS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "nsError.h"
#include "nsIInputStream.h"

class nsHttpdInputStream;
class nsHttpdHeaderParser;

namespace vemto::httpengine {

// A "content-length" value: one to 19 decimal digits and nothing else (19
// digits always fit in 64 bits and never reach the chunked marker).
std::optional<uint64_t> ParseContentLength(std::string_view value);

// A request's "transfer-encoding" list: NS_OK for "chunked" alone;
// NS_ERROR_HTTPD_BAD_REQUEST when chunked is missing, not last or repeated
// (the body's end is unknown); NS_ERROR_HTTPD_NOT_IMPLEMENTED for a chunked
// body under another coding, which is not decoded.
nsresult CheckTransferCoding(std::string_view value);

}  // namespace vemto::httpengine

// The body of the request in `header`, read from `connection`: a chunked
// body when the request has a "transfer-encoding" line (length: UINT64_MAX,
// unknown), otherwise one of "content-length" bytes (0 without that line).
// With no stream: NS_ERROR_INVALID_ARG for a "content-length" that is not a
// plain number or that a repeated line contradicts; the refusals of
// CheckTransferCoding, and NS_ERROR_HTTPD_BAD_REQUEST for any coding on an
// HTTP/1.0 request. A request with both lines is read as chunked; the
// caller must close the connection after it, as another reader may have
// taken the length. `framed`, when given, is the same stream, which tells
// the failure that ended its reading.
nsresult GetHttpdInputStream(nsIInputStream* connection, nsHttpdHeaderParser* header,
                             nsIInputStream** body, uint64_t* length,
                             nsHttpdInputStream** framed = nullptr);

#endif

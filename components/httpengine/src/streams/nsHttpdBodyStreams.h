// The body stream of a parsed request.
#ifndef HTTPENGINE_STREAMS_NSHTTPDBODYSTREAMS_H
#define HTTPENGINE_STREAMS_NSHTTPDBODYSTREAMS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "nsIInputStream.h"

class nsHttpdHeaderParser;

namespace vemto::httpengine {

// A "content-length" value: one to 19 decimal digits and nothing else (19
// digits always fit in 64 bits and never reach the chunked marker).
std::optional<uint64_t> ParseContentLength(std::string_view value);

}  // namespace vemto::httpengine

// The body of the request in `header`, read from `connection`: a chunked
// body when the request has a "transfer-encoding" line, whatever its value
// (length: UINT64_MAX, unknown), otherwise one of "content-length" bytes (0
// without that line). NS_ERROR_INVALID_ARG, with no stream, for a
// "content-length" that is not a plain number or that a repeated line
// contradicts: where the body ends is then unknown.
nsresult GetHttpdInputStream(nsIInputStream* connection, nsHttpdHeaderParser* header,
                             nsIInputStream** body, uint64_t* length);

#endif

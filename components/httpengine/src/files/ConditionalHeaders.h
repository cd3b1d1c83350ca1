// The conditional request headers (If-Match, If-Unmodified-Since,
// If-None-Match, If-Modified-Since) evaluated against one existing entry,
// shared by every method provider that acts on an entry.
#ifndef HTTPENGINE_FILES_CONDITIONALHEADERS_H
#define HTTPENGINE_FILES_CONDITIONALHEADERS_H

#include <cstdint>

#include "nsIHttpdMethodProviderData.h"
#include "nsString.h"

namespace vemto::httpengine {

// Whether `tag` (the entry's entity tag; empty when it has none) matches the
// list `header` of an If-Match (`strong`) or If-None-Match header: "*"
// matches any existing entry, the list is split at commas, a strong
// comparison needs two equal tags neither of them weak, a weak one ignores
// the "W/" prefixes.
bool EntityTagListMatches(const nsACString& header, const nsACString& tag, bool strong);

// Whether an If-Range value lets a Range apply to the entry: empty (no
// If-Range), an entity tag that is strongly the entry's `tag`, or a date
// equal to its modification time (`lastModified` as below). Anything else,
// a weak tag included, means the client's copy is another one: the whole
// representation is sent.
bool IfRangeMatches(const nsACString& value, const nsACString& tag, bool timeKnown,
                    int64_t lastModified);

// Evaluates the request's conditional headers in the order HTTP/1.1 gives
// them. `lastModified` is in microseconds since 1970, cut to the second, and
// is only read when `timeKnown`. When a header decides the answer the status
// (304 on GET and HEAD, else 412) is set and `goOn` becomes false. The only
// failure is that of setting the status.
nsresult DealConditionalHeaders(const nsIHttpdMethodProviderData* data, const nsACString& tag,
                                bool timeKnown, int64_t lastModified, bool& goOn);

}  // namespace vemto::httpengine

#endif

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

// The entry's modification time as far as it is known and as a date
// header carries it.
struct EntryTime {
  bool known = false;
  // Microseconds since 1970 as the storage gives them.
  int64_t changed = 0;
  // The same cut to the second.
  int64_t Seconds() const { return changed - changed % 1'000'000; }
};

// Whether an If-Range value lets a Range apply to the entry: empty (no
// If-Range), an entity tag that is strongly the entry's `tag`, or a strong
// date: equal to its modification time to the second, with both that date
// and the modification itself at least one second before `now` (the
// answer's Date). A date of a file changed within the last second may
// stand for two versions of it. Anything else, a weak tag included, means
// the client's copy may be another one: the whole representation is sent.
bool IfRangeMatches(const nsACString& value, const nsACString& tag, const EntryTime& time,
                    int64_t now);

// The Last-Modified an answer sent at `now` gives for a file modified at
// `lastModified` (both in microseconds, cut to the second): never later
// than the answer's Date, which a file dated in the future would make it.
int64_t ShownLastModified(int64_t lastModified, int64_t now);

// Evaluates the request's conditional headers in the order HTTP/1.1 gives
// them. `lastModified` is in microseconds since 1970, cut to the second, and
// is only read when `timeKnown`. When a header decides the answer the status
// (304 on GET and HEAD, else 412) is set and `goOn` becomes false. The only
// failure is that of setting the status.
nsresult DealConditionalHeaders(const nsIHttpdMethodProviderData* data, const nsACString& tag,
                                bool timeKnown, int64_t lastModified, bool& goOn);

}  // namespace vemto::httpengine

#endif

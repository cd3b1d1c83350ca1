// The entity tag of a stored document: its size and what changes whenever
// its bytes do (a file's version, a memory document's time of last change).
#ifndef IO_ENTRY_ENTITYTAG_H
#define IO_ENTRY_ENTITYTAG_H

#include <cstdint>

#include "io/file/FileIdentity.h"
#include "nsString.h"

namespace vemto::webserver {

// The size and the time (microseconds) laid little-endian into 16 bytes and
// printed in identifier notation, with double quotes where the braces
// would be: 38 characters, lower-case hexadecimal.
void FormatEntityTag(uint64_t size, int64_t timeMicroseconds, nsACString& tag);

// The tag of a stored file's version, in the same notation: its size and a
// digest of what the file system changes on every write (ContentVersion.h).
// While a rewrite in place could still give another version the same
// change time, the tag is offered weak ("W/" before it): strong
// comparisons (If-Match, If-Range) never take it, and it validates no
// cached copy.
void FormatVersionTag(uint64_t size, uint64_t versionDigest, int64_t changedSeconds,
                      int64_t changedNanoseconds, nsACString& tag);

// The tag of the stored file `identity` describes, `size` bytes long.
void FormatFileTag(const FileIdentity& identity, uint64_t size, nsACString& tag);

}  // namespace vemto::webserver

#endif

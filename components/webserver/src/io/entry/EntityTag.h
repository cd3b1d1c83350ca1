// The entity tag of a stored document: its size and time of last change,
// so that the tag changes whenever the document does.
#ifndef IO_ENTRY_ENTITYTAG_H
#define IO_ENTRY_ENTITYTAG_H

#include <cstdint>

#include "nsString.h"

namespace vemto::webserver {

// The size and the time (microseconds) laid little-endian into 16 bytes and
// printed in identifier notation, with double quotes where the braces
// would be: 38 characters, lower-case hexadecimal.
void FormatEntityTag(uint64_t size, int64_t timeMicroseconds, nsACString& tag);

}  // namespace vemto::webserver

#endif

// The HTTP date form ("Sun, 06 Nov 1994 08:49:37 GMT") that headers and
// WebDAV properties carry.
#ifndef HTTPENGINE_FILES_HTTPDATE_H
#define HTTPENGINE_FILES_HTTPDATE_H

#include <cstdint>

#include "nsString.h"

namespace vemto::httpengine {

// `microseconds` since 1970, in GMT, to the second.
nsCString HttpDate(int64_t microseconds);

}  // namespace vemto::httpengine

#endif

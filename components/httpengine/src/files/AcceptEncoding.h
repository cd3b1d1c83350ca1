// Which content codings an Accept-Encoding header lets the answer use.
#ifndef HTTPENGINE_FILES_ACCEPTENCODING_H
#define HTTPENGINE_FILES_ACCEPTENCODING_H

#include <string_view>

namespace vemto::httpengine {

// Whether `coding` (lower case) may be used: listed (in any case; "x-gzip"
// stands for "gzip") with a weight above 0, or not listed while "*" is,
// with a weight above 0. A weight of 0 ("gzip;q=0") refuses the coding; an
// element that does not parse counts as not listed.
bool AcceptsCoding(std::string_view header, std::string_view coding);

}  // namespace vemto::httpengine

#endif

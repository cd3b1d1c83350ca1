// Which successful GET and HEAD responses may be kept by caches for good:
// names that carry a version, and queries that name one.
#ifndef HTTPENGINE_LOOP_CACHECLASS_H
#define HTTPENGINE_LOOP_CACHECLASS_H

#include <string_view>

namespace vemto::httpengine {

// The last segment of `path` ends with "-" version [".min" for js and css]
// "." extension, the version being three or more dot-separated numbers or a
// time stamp such as 20200101T101010Z: jquery-1.12.4.min.js,
// bundle-20200101T101010Z.css.
bool IsVersionedName(std::string_view path);

// A raw query that names a version: "version=..." or "v=...".
bool IsVersionQuery(std::string_view query);

}  // namespace vemto::httpengine

#endif

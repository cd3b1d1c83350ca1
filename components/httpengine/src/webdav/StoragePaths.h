// Relations between decoded storage paths that the changing methods ask
// about: the collection a path lives in, and whether one path lies at or
// below another.
#ifndef HTTPENGINE_WEBDAV_STORAGEPATHS_H
#define HTTPENGINE_WEBDAV_STORAGEPATHS_H

#include "nsString.h"

namespace vemto::httpengine {

// The collection holding `path`, with its final "/" ("/a/" for "/a/b" and
// "/a/b/"); false for the root, which has none.
bool ParentCollection(const nsAString& path, nsAString& parent);

// Whether `inner` is `outer` or lies below it; a final "/" is not counted,
// and "/ab" does not lie below "/a".
bool IsAtOrBelow(const nsAString& inner, const nsAString& outer);

}  // namespace vemto::httpengine

#endif

// The canonical path of a request target: the one path that the
// authentication domains, the tokens and the storage all see.
#ifndef HTTPENGINE_PARSER_REQUESTPATH_H
#define HTTPENGINE_PARSER_REQUESTPATH_H

#include <string_view>

#include "nsString.h"

namespace vemto::httpengine {

// Backslashes and encoded slashes become "/", empty segments go, and the
// path is resolved against "http://localhost/", which removes the literal
// "." and ".." segments (a ".." never climbs above the root). `normalised`
// is that path still percent-encoded, `path` the same decoded (as UTF-8, or
// byte by byte when it is not UTF-8).
//
// NS_ERROR_HTTPD_BAD_PATH, with both left empty, when the target is no
// path below the root: an encoded "." or ".." segment (dot segments are
// resolved on the path as received, so an encoded one would come back as a
// ".." after decoding), a decoded NUL or backslash, or an absolute target.
nsresult CanonicalRequestPath(std::string_view target, nsACString& normalised, nsAString& path);

// Whether a request target has a "." or ".." segment as sent (literal, or
// spelt with backslashes or encoded slashes): its client means a path other
// than the one it names, so the request is refused rather than resolved.
bool HasDotSegmentAsSent(std::string_view target);

// Whether `target` is in absolute form ("http://authority/path" or
// "https://...", the scheme in any case): then `authority` is what stands
// between "//" and the path, and `path` the rest ("/" when empty).
bool SplitAbsoluteTarget(std::string_view target, std::string_view& authority,
                         std::string_view& path);

}  // namespace vemto::httpengine

#endif

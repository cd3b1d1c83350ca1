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

}  // namespace vemto::httpengine

#endif

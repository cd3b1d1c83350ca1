// Where a request's "If" text comes from, and which path a resource tag in
// it names.
#ifndef HTTPENGINE_WEBDAV_IFTEXT_H
#define HTTPENGINE_WEBDAV_IFTEXT_H

#include <string_view>

#include "nsString.h"

class nsIHttpdHeader;

namespace vemto::httpengine {

// The "if" header, or when it is missing or empty the decoded value of the
// query parameter "if" (for clients that cannot send the header); empty
// when the request has neither.
nsresult RequestIfText(nsIHttpdHeader* header, nsACString& text);

// The decoded canonical path that a resource tag names: an absolute URI
// counts by its path alone (scheme and host are not compared), an absolute
// path as it is. NS_ERROR_FAILURE for a tag that is neither, or whose path
// is no path below the root.
nsresult ResourceTagPath(std::string_view tag, nsAString& path);

}  // namespace vemto::httpengine

#endif

// The media type of a request, as the POST providers' category names it.
#ifndef HTTPENGINE_POST_MEDIATYPE_H
#define HTTPENGINE_POST_MEDIATYPE_H

#include "nsString.h"

namespace vemto::httpengine {

// "Application/JSON+RPC ; charset=utf-8" -> "application/json+rpc": the
// parameters dropped, blanks trimmed, lower-cased (media types are
// case-insensitive). Empty when nothing is left.
nsCString NormalizedMediaType(const nsACString& aContentType);

}  // namespace vemto::httpengine

#endif

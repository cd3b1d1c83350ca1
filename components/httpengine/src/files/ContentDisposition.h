// The Content-Disposition value that makes a client save a response under a
// name: one routine for every provider that offers a download.
#ifndef HTTPENGINE_FILES_CONTENTDISPOSITION_H
#define HTTPENGINE_FILES_CONTENTDISPOSITION_H

#include "nsString.h"

namespace vemto::httpengine {

// `attachment; filename="NAME"; filename*=UTF-8''ENCODED` for the decoded
// UTF-8 `name`. In the quoted form '"' and '\' are escaped and control
// characters become "_", so no name can end the value or split the header;
// the encoded form carries the exact name for clients that read it.
nsCString AttachmentDisposition(const nsACString& name);

}  // namespace vemto::httpengine

#endif

// The one way WebDAV request bodies are read: parsed by the platform's DOM
// parser (which never loads anything from outside the text), refused when
// they carry a document type declaration (no WebDAV body needs one, and
// it is where entity tricks live), and checked for their root element.
// Main thread only.
#ifndef HTTPENGINE_WEBDAV_DAVXML_H
#define HTTPENGINE_WEBDAV_DAVXML_H

#include "nsIDOMElement.h"
#include "nsIDOMNode.h"
#include "nsIInputStream.h"
#include "nsString.h"

namespace vemto::httpengine {

inline constexpr char16_t kDavNamespace[] = u"DAV:";

// Whether the node's namespace is "DAV:".
bool InDav(nsIDOMNode* node);

// The document element of `body`, which must be `rootName` in "DAV:".
// NS_ERROR_FAILURE for a body that is not well formed, declares a document
// type, or has another root.
nsresult ParseDavRoot(nsIInputStream* body, const nsAString& rootName, nsIDOMElement** root);

}  // namespace vemto::httpengine

#endif

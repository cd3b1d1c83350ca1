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

// Reads the whole of a request body on the calling thread (a worker) into
// memory and hands back a stream over that copy. The DOM parser then reads
// the copy on the main thread: a client that sends its body slowly would
// otherwise hold the main thread, and with it every other client's WebDAV
// request and the lock sweep, until the socket times out. The request loop
// has already bounded the body by the largest request size; a body past the
// markup bound of webdav/XmlBudget.h fails here (NS_ERROR_FAILURE, answered
// 400 as a malformed body), before the parser sees it.
nsresult ReadDavBody(nsIInputStream* body, nsIInputStream** copy);

}  // namespace vemto::httpengine

#endif

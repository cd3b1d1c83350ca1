// Reading an XML document from a channel without blocking the calling
// thread: the bytes arrive through the channel's own delivery, the parse
// runs on the shared thread pool, and the observer hears of the result on
// the calling thread.
#ifndef VEMTO_XMLCHANNELPARSER_H
#define VEMTO_XMLCHANNELPARSER_H

#include <cstdint>

#include "nsIChannel.h"
#include "nsIDOMDocument.h"
#include "nsIRequestObserver.h"

// What a document that could not be parsed holds instead, as the host's
// own parser makes it: a root element "parsererror" in this namespace.
#define VEMTO_PARSERERROR_NAMESPACE "http://www.mozilla.org/newlayout/xml/parsererror.xml"

// The largest text the parse accepts unless the caller asks for less.
constexpr uint32_t kXMLDocumentMaxBytes = 32 * 1024 * 1024;

// Opens `channel` and parses what it delivers. `document` is the document
// the observer will get: empty until then. The observer's onStartRequest
// (channel, no context) and then onStopRequest (channel, the document, the
// status) follow from later events of the calling thread, whatever happens.
// A text that is not well-formed XML, cannot be read, or is longer than
// `maxBytes` gives a document whose root is "parsererror"; the status is
// NS_OK for a parse, the read's failure, or NS_ERROR_FILE_TOO_BIG (reading
// stops at the first byte beyond). A failure to open the channel is
// returned and the observer is not called.
nsresult ParseXMLDocument(nsIChannel* channel, nsIDOMDocument** document,
                          nsIRequestObserver* observer, uint32_t maxBytes = kXMLDocumentMaxBytes);

#endif

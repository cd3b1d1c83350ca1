// Text written into the XML documents the engine builds by hand (error
// pages, directory listings, WebDAV answers).
#ifndef HTTPENGINE_RESPONSE_XMLTEXT_H
#define HTTPENGINE_RESPONSE_XMLTEXT_H

#include "nsString.h"

namespace vemto::httpengine {

// Appends `text` with "&", "<", ">" and '"' replaced by their entities, so
// that it can stand in content and in a quoted attribute. Tab, line feed
// and carriage return become character references, which an attribute
// keeps as they are. What XML 1.0 cannot hold at all (the other control
// characters, U+FFFE and U+FFFF: a file name may have them) is written
// percent-encoded, as a WebDAV href writes it, so that one such name
// cannot make the whole document unreadable.
void AppendEscapedXml(nsACString& out, const nsACString& text);

}  // namespace vemto::httpengine

#endif

// Text written into the XML documents the engine builds by hand (error
// pages, directory listings).
#ifndef HTTPENGINE_RESPONSE_XMLTEXT_H
#define HTTPENGINE_RESPONSE_XMLTEXT_H

#include "nsString.h"

namespace vemto::httpengine {

// Appends `text` with "&", "<", ">" and '"' replaced by their entities, so
// that it can stand in content and in a quoted attribute.
void AppendEscapedXml(nsACString& out, const nsACString& text);

}  // namespace vemto::httpengine

#endif

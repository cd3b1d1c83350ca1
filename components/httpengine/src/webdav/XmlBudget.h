// A bound on the markup of an XML request body, checked by a linear scan of
// its bytes before any parse. The DOM parser takes time quadratic in the
// attributes of one element, and WebDAV bodies are parsed on the main
// thread: a body of tens of thousands of attributes would hold every other
// WebDAV request for seconds. No request body the server reads needs more
// than a few attributes per element or more than a few thousand nodes.
#ifndef HTTPENGINE_WEBDAV_XMLBUDGET_H
#define HTTPENGINE_WEBDAV_XMLBUDGET_H

#include <cstddef>
#include <string_view>

namespace vemto::httpengine {

inline constexpr size_t kXmlAttributesPerElement = 256;
inline constexpr size_t kXmlNodesInAll = 20000;

// Whether `text` stays within both bounds: attributes (namespace
// declarations included) of any one element, and markup nodes (start and
// end tags, comments, processing instructions, character data sections,
// text runs) in all. Says nothing about well-formedness, which the parser judges.
bool XmlWithinBudget(std::string_view text);

}  // namespace vemto::httpengine

#endif

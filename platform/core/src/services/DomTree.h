// Tree operations on libxml2 nodes as the DOM needs them. libxml2's own
// insertion functions merge adjacent text nodes (freeing one of them) and
// its content setters free children; node objects may still point at those,
// so the DOM links, unlinks and replaces nodes itself.
#ifndef VEMTO_DOMTREE_H
#define VEMTO_DOMTREE_H

#include <libxml/tree.h>

#include <string>

#include "nsString.h"

namespace vemto::dom {

constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

// The DOM node type of a libxml2 node, 0 for kinds the DOM does not show.
uint16_t DomNodeType(const xmlNode* node);
inline bool IsShown(const xmlNode* node) { return DomNodeType(node) != 0; }

// Children as the DOM shows them: none below entity references and DTDs.
xmlNodePtr FirstShownChild(const xmlNode* parent);
xmlNodePtr LastShownChild(const xmlNode* parent);
xmlNodePtr NextShown(const xmlNode* node);
xmlNodePtr PreviousShown(const xmlNode* node);

// Links `node` (without a parent) before `ref` (null: at the end).
void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref);

// Text of a node and its descendants (entity references expanded), as
// textContent reads it.
std::string TextContent(const xmlNode* node);
// The value of an attribute.
std::string AttributeValue(const xmlAttr* attr);
// Replaces an attribute's value with literal text.
void SetAttributeValue(xmlAttrPtr attr, const std::string& value);

// "prefix:local" or "local".
std::string QualifiedName(const xmlNode* node);

inline const xmlChar* X(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}
inline std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }
std::string ToUtf8(const nsAString& text);
void AssignUtf8(const std::string& utf8, nsAString& out);
void AssignUtf8(const xmlChar* utf8, nsAString& out);  // null gives a void string

// Splits a qualified name; false when it is not one.
bool SplitQualifiedName(const std::string& qname, std::string& prefix, std::string& local);

}  // namespace vemto::dom

#endif

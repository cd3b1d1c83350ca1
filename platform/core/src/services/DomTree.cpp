/*
 * Presents a libxml2 tree the way the DOM sees it. The mapping from libxml2 kinds to DOM node
 * types decides which nodes the child and sibling walks return, because a node of type 0 is
 * stepped over. Text is gathered by two helpers that call each other down through elements and
 * entity references, and attribute values take the same path. The remaining functions relink
 * nodes, handle qualified names and convert between libxml2's UTF-8 and the DOM's UTF-16.
 */
#include "services/DomTree.h"

#include <libxml/entities.h>
#include <libxml/xmlstring.h>

#include "nsReadableUtils.h"

namespace vemto::dom {

uint16_t DomNodeType(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return 1;
    case XML_ATTRIBUTE_NODE:
      return 2;
    case XML_TEXT_NODE:
      return 3;
    case XML_CDATA_SECTION_NODE:
      return 4;
    case XML_ENTITY_REF_NODE:
      return 5;
    case XML_PI_NODE:
      return 7;
    case XML_COMMENT_NODE:
      return 8;
    case XML_DOCUMENT_NODE:
      return 9;
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE:
      return 10;
    // Everything else, such as entity declarations, becomes 0 and is thereby hidden from the walks
    // below.
    default:
      return 0;
  }
}

namespace {

// The child of an entity reference in libxml2 is the entity's declaration, which belongs to the
// DTD, so walking down from a reference would leave the tree. Attributes have text children, but
// they too are given none here.
bool HasShownChildren(const xmlNode* parent) {
  return parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_NODE;
}

}  // namespace

xmlNodePtr FirstShownChild(const xmlNode* parent) {
  if (!HasShownChildren(parent)) return nullptr;
  xmlNodePtr child = parent->children;
  while (child && !IsShown(child)) child = child->next;
  return child;
}

xmlNodePtr LastShownChild(const xmlNode* parent) {
  if (!HasShownChildren(parent)) return nullptr;
  xmlNodePtr child = parent->last;
  while (child && !IsShown(child)) child = child->prev;
  return child;
}

xmlNodePtr NextShown(const xmlNode* node) {
  // The next pointer of an attribute leads to the element's next attribute, which is not a sibling
  // in the DOM.
  if (node->type == XML_ATTRIBUTE_NODE) return nullptr;
  xmlNodePtr next = node->next;
  while (next && !IsShown(next)) next = next->next;
  return next;
}

xmlNodePtr PreviousShown(const xmlNode* node) {
  if (node->type == XML_ATTRIBUTE_NODE) return nullptr;
  xmlNodePtr previous = node->prev;
  while (previous && !IsShown(previous)) previous = previous->prev;
  return previous;
}

// Changes only the parent, sibling and end pointers; node->doc stays as it was. A non-null ref
// must already be a child of parent. With children A and C, linking B before C points A's next and
// C's prev at B; linking it before A also makes B the first child.
void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref) {
  node->parent = parent;
  if (!ref) {
    node->prev = parent->last;
    node->next = nullptr;
    if (parent->last)
      parent->last->next = node;
    else
      parent->children = node;
    parent->last = node;
    return;
  }
  node->next = ref;
  node->prev = ref->prev;
  if (ref->prev)
    ref->prev->next = node;
  else
    parent->children = node;
  ref->prev = node;
}

namespace {

// Entity references nest; a bound on their depth keeps a hostile document
// from recursing without end (the parser refuses loops, this is a backstop).
constexpr int kMaxEntityNesting = 16;

void AppendList(const xmlNode* first, std::string& out, int entityDepth);

void AppendOne(const xmlNode* node, std::string& out, int entityDepth) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      out += S(node->content);
      break;
    case XML_ELEMENT_NODE:
      AppendList(node->children, out, entityDepth);
      break;
    case XML_ENTITY_REF_NODE: {
      // At the limit a reference adds nothing, while the text around it is still collected.
      if (entityDepth >= kMaxEntityNesting) break;
      xmlEntityPtr entity = xmlGetDocEntity(node->doc, node->name);
      // Child nodes are preferred because they can contain further references that need expanding.
      // The plain content serves entities without them, such as the predefined lt.
      if (entity && entity->children)
        AppendList(reinterpret_cast<xmlNodePtr>(entity->children), out, entityDepth + 1);
      else if (entity && entity->content)
        out += S(entity->content);
      break;
    }
    // Comments and processing instructions inside an element add nothing: <a>x<!--c-->y</a> reads
    // as "xy".
    default:
      break;
  }
}

void AppendList(const xmlNode* first, std::string& out, int entityDepth) {
  for (const xmlNode* node = first; node; node = node->next) AppendOne(node, out, entityDepth);
}

}  // namespace

std::string TextContent(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ENTITY_REF_NODE: {
      std::string out;
      AppendOne(node, out, 0);
      return out;
    }
    // An xmlAttr has no content field, so its value has to be put together from its children.
    case XML_ATTRIBUTE_NODE:
      return AttributeValue(reinterpret_cast<const xmlAttr*>(node));
    default:
      return S(node->content);
  }
}

std::string AttributeValue(const xmlAttr* attr) {
  std::string out;
  AppendList(attr->children, out, 0);
  return out;
}

void SetAttributeValue(xmlAttrPtr attr, const std::string& value) {
  if (attr->children) xmlFreeNodeList(attr->children);
  attr->children = attr->last = nullptr;
  // The value is stored literally, so "&amp;" stays five characters and is not parsed as a
  // reference.
  xmlNodePtr text = xmlNewDocText(attr->doc, X(value));
  // The child pointers are already null here, so a failed allocation leaves an empty value and no
  // pointer to freed nodes.
  if (!text) return;
  text->parent = reinterpret_cast<xmlNodePtr>(attr);
  attr->children = attr->last = text;
}

std::string QualifiedName(const xmlNode* node) {
  std::string name = S(node->name);
  // The type is tested before ns is read, because other libxml2 structs, such as documents and
  // DTDs, have different fields at that place.
  if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns &&
      node->ns->prefix)
    return S(node->ns->prefix) + ":" + name;
  return name;
}

std::string ToUtf8(const nsAString& text) {
  NS_ConvertUTF16toUTF8 utf8(text);
  return std::string(utf8.BeginReading(), utf8.Length());
}

void AssignUtf8(const std::string& utf8, nsAString& out) {
  CopyUTF8toUTF16(nsDependentCString(utf8.c_str(), utf8.size()), out);
}

void AssignUtf8(const xmlChar* utf8, nsAString& out) {
  if (!utf8) {
    out.Truncate();
    // Void lets the caller tell an absent value from an empty one.
    out.SetIsVoid(true);
    return;
  }
  CopyUTF8toUTF16(reinterpret_cast<const char*>(utf8), out);
}

bool SplitQualifiedName(const std::string& qname, std::string& prefix, std::string& local) {
  // Validation allows at most one colon with a name on either side, so the first colon found is
  // the only one. "svg:rect" gives "svg" and "rect", and "rect" gives an empty prefix. "a:b:c" and
  // ":a" return false and leave both outputs unchanged.
  if (qname.empty() || xmlValidateQName(X(qname), 0) != 0) return false;
  std::string::size_type colon = qname.find(':');
  if (colon == std::string::npos) {
    prefix.clear();
    local = qname;
  } else {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
  }
  return true;
}

}  // namespace vemto::dom

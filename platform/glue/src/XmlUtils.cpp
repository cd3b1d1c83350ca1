/*
 * Helpers over the DOM interfaces for building, searching, reading and serializing XML. The four
 * search functions differ in where they start, at a first child or at the next sibling, and in
 * their test; all use Walk, which goes along one sibling level and does not descend. Finding
 * nothing is a success with a null result, so callers must check the pointer as well as the return
 * code. A loop starts with a first-child function and repeats the matching next function on each
 * result.
 */
#include "vemto/XmlUtils.h"

#include <string>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsError.h"
#include "nsIDOMSerializer.h"
#include "nsIDOMText.h"
#include "nsReadableUtils.h"
#include "nsStreamUtils.h"
#include "vemto/DomDocumentFactory.h"

namespace {

// Tests the four characters XML counts as white space; empty text is blank too.
bool IsBlank(const nsAString& text) {
  for (const char16_t* c = text.BeginReading(); c != text.EndReading(); ++c)
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
  return true;
}

// An asterisk matches any namespace or any local name. The local name carries no prefix, so a:item
// and b:item differ only by namespace.
bool Matches(nsIDOMNode* node, const nsAString& namespaceURI, const nsAString& localName) {
  uint16_t type = 0;
  if (NS_FAILED(node->GetNodeType(&type)) || type != nsIDOMNode::ELEMENT_NODE) return false;
  nsAutoString uri, local;
  node->GetNamespaceURI(uri);
  node->GetLocalName(local);
  bool uriMatches = namespaceURI.EqualsLiteral(u"*") || uri.Equals(namespaceURI);
  bool localMatches = localName.EqualsLiteral(u"*") || local.Equals(localName);
  return uriMatches && localMatches;
}

bool IsOfType(nsIDOMNode* node, uint16_t nodeType, bool skipBlankText) {
  uint16_t type = 0;
  if (NS_FAILED(node->GetNodeType(&type)) || type != nodeType) return false;
  // Blankness is tested for text nodes alone: a CDATA section has its own node type and is
  // accepted even when blank.
  if (skipBlankText && type == nsIDOMNode::TEXT_NODE) {
    nsAutoString value;
    node->GetNodeValue(value);
    return !IsBlank(value);
  }
  return true;
}

// From `start` onwards along the siblings, the first node that `accept`s.
template <class Accept>
nsresult Walk(nsCOMPtr<nsIDOMNode> node, nsIDOMNode** found, Accept accept) {
  *found = nullptr;
  while (node) {
    if (accept(node.get())) {
      node.forget(found);
      return NS_OK;
    }
    nsCOMPtr<nsIDOMNode> next;
    nsresult rv = node->GetNextSibling(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    node = next;
  }
  return NS_OK;
}

// Passes an earlier failure through and turns a null node into NS_OK with a null element, which
// lets the callers hand over Walk's outcome unchecked.
nsresult AsElement(nsresult rv, nsIDOMNode* node, nsIDOMElement** element) {
  *element = nullptr;
  if (NS_FAILED(rv) || !node) return rv;
  return node->QueryInterface(NS_GET_IID(nsIDOMElement), reinterpret_cast<void**>(element));
}

void Trim(nsAString& text) {
  // Worked on as a copy, because Assign below overwrites text while reading from value.
  std::u16string value(text.BeginReading(), text.Length());
  const char16_t* blanks = u" \t\r\n";
  size_t first = value.find_first_not_of(blanks);
  if (first == std::u16string::npos) {
    text.Truncate();
    return;
  }
  size_t last = value.find_last_not_of(blanks);
  // For a blank, a tab, "ab c" and a newline, first is 2 and last is 5, so 4 characters are kept
  // and the inner blank stays.
  text.Assign(value.data() + first, uint32_t(last - first + 1));
}

}  // namespace

nsresult CreateXMLDocument(nsIDOMDocument** document) {
  if (!document) return NS_ERROR_NULL_POINTER;
  return vemto::dom::NewXMLDocument(document);
}

// The document creates the element and parent receives it; they may be the same object when the
// root is added. The out pointer is optional and is set only after the append succeeds.
nsresult CreateAndAddElementNS(nsIDOMDocument* document, nsIDOMNode* parent,
                               const nsAString& namespaceURI, const nsAString& qualifiedName,
                               nsIDOMElement** element) {
  if (element) *element = nullptr;
  if (!document || !parent) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIDOMElement> made;
  nsresult rv = document->CreateElementNS(namespaceURI, qualifiedName, getter_AddRefs(made));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIDOMNode> appended;
  rv = parent->AppendChild(made, getter_AddRefs(appended));
  if (NS_FAILED(rv)) return rv;
  if (element) made.forget(element);
  return NS_OK;
}

// Adds a new text node after the children already there; existing text is kept.
nsresult AddTextToNode(nsIDOMDocument* document, nsIDOMNode* element, const nsAString& text) {
  if (!document || !element) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIDOMText> node;
  nsresult rv = document->CreateTextNode(text, getter_AddRefs(node));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIDOMNode> appended;
  return element->AppendChild(node, getter_AddRefs(appended));
}

nsresult SerializeAndGetStream(nsIDOMNode* node, uint32_t* length, nsIInputStream** stream,
                               int32_t /*flags*/) {
  if (!node || !length || !stream) return NS_ERROR_NULL_POINTER;
  *stream = nullptr;
  nsresult rv;
  nsCOMPtr<nsIDOMSerializer> serializer =
      do_CreateInstance("@mozilla.org/xmlextras/xmlserializer;1", &rv);
  if (NS_FAILED(rv)) return rv;
  nsAutoString text;
  rv = serializer->SerializeToString(node, text);
  if (NS_FAILED(rv)) return rv;
  // The length is counted in UTF-8 bytes, as the stream delivers them, not in UTF-16 units: é is
  // one unit but two bytes.
  NS_ConvertUTF16toUTF8 utf8(text);
  rv = NS_NewCStringInputStream(stream, utf8);
  if (NS_FAILED(rv)) return rv;
  *length = utf8.Length();
  return NS_OK;
}

nsresult GetFirstChildElementByName(nsIDOMNode* parent, nsIDOMElement** child,
                                    const nsAString& namespaceURI, const nsAString& localName) {
  if (!parent || !child) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIDOMNode> first;
  nsresult rv = parent->GetFirstChild(getter_AddRefs(first));
  nsCOMPtr<nsIDOMNode> found;
  if (NS_SUCCEEDED(rv))
    rv = Walk(first, getter_AddRefs(found),
              [&](nsIDOMNode* n) { return Matches(n, namespaceURI, localName); });
  return AsElement(rv, found, child);
}

nsresult GetNextElementByName(nsIDOMNode* node, nsIDOMElement** next, const nsAString& namespaceURI,
                              const nsAString& localName) {
  if (!node || !next) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIDOMNode> sibling;
  // The search begins after node itself, so passing the last result moves on instead of finding it
  // again.
  nsresult rv = node->GetNextSibling(getter_AddRefs(sibling));
  nsCOMPtr<nsIDOMNode> found;
  if (NS_SUCCEEDED(rv))
    rv = Walk(sibling, getter_AddRefs(found),
              [&](nsIDOMNode* n) { return Matches(n, namespaceURI, localName); });
  return AsElement(rv, found, next);
}

nsresult GetFirstChildNodeByType(nsIDOMNode* parent, nsIDOMNode** child, uint16_t nodeType,
                                 bool skipBlankText) {
  if (!parent || !child) return NS_ERROR_NULL_POINTER;
  *child = nullptr;
  nsCOMPtr<nsIDOMNode> first;
  nsresult rv = parent->GetFirstChild(getter_AddRefs(first));
  if (NS_FAILED(rv)) return rv;
  return Walk(first, child, [&](nsIDOMNode* n) { return IsOfType(n, nodeType, skipBlankText); });
}

nsresult GetNextNodeByType(nsIDOMNode* node, nsIDOMNode** next, uint16_t nodeType,
                           bool skipBlankText) {
  if (!node || !next) return NS_ERROR_NULL_POINTER;
  *next = nullptr;
  nsCOMPtr<nsIDOMNode> sibling;
  nsresult rv = node->GetNextSibling(getter_AddRefs(sibling));
  if (NS_FAILED(rv)) return rv;
  return Walk(sibling, next, [&](nsIDOMNode* n) { return IsOfType(n, nodeType, skipBlankText); });
}

nsresult GetNodeTextValue(nsIDOMNode* node, nsAString& text, bool trim) {
  if (!node) return NS_ERROR_NULL_POINTER;
  nsresult rv = node->GetTextContent(text);
  if (NS_FAILED(rv)) return rv;
  // Text content can be null for some nodes, such as a document; clearing the void flag gives the
  // caller an empty string.
  if (text.IsVoid()) text.SetIsVoid(false);
  if (trim) Trim(text);
  return NS_OK;
}

nsresult GetElementTextValue(nsIDOMElement* element, nsAString& text, bool trim) {
  return GetNodeTextValue(element, text, trim);
}

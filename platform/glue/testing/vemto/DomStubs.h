// Test hook: every method of the DOM's node, element and document
// interfaces answering NS_ERROR_NOT_IMPLEMENTED, for the host model's page
// objects to override the few that components call.
#ifndef VEMTO_DOMSTUBS_H
#define VEMTO_DOMSTUBS_H

#include "nsError.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsString.h"

// Declarations are enough here, because the signatures below use these types only through
// pointers.
class nsIDOMAttr;
class nsIDOMNodeList;
class nsIDOMText;

namespace vemto::test {

// Derives from the interface it is given, so one set of node stubs serves elements and documents
// alike without a second node base. The interface must declare each of these methods with the same
// signature, or override fails to compile. QueryInterface, AddRef and Release are not stubbed; the
// concrete class has to supply them.
template <class Interface>
class NodeStubs : public Interface {
 public:
  // As in the other stubs, the out parameter is not written. A caller must look at the result
  // before it reads the value.
  NS_IMETHOD GetNodeName(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNodeValue(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetNodeValue(const nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The parameters are unnamed and untouched, so even a null out pointer gets the same answer.
  NS_IMETHOD GetNodeType(uint16_t*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetParentNode(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetChildNodes(nsIDOMNodeList**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFirstChild(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLastChild(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPreviousSibling(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNextSibling(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetOwnerDocument(nsIDOMDocument**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The tree-changing stubs leave the tree and the reference counts alone; there is nothing to
  // undo or release after the failure.
  NS_IMETHOD InsertBefore(nsIDOMNode*, nsIDOMNode*, nsIDOMNode**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ReplaceChild(nsIDOMNode*, nsIDOMNode*, nsIDOMNode**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RemoveChild(nsIDOMNode*, nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AppendChild(nsIDOMNode*, nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // This fails rather than answering false, and the bool keeps whatever the caller put there.
  NS_IMETHOD HasChildNodes(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CloneNode(bool, nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNamespaceURI(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPrefix(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalName(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD HasAttributes(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetTextContent(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetTextContent(const nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsSameNode(nsIDOMNode*, bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
};

// Adds the tag and attribute methods to the node stubs. The interface has to declare both groups,
// as nsIDOMElement and the interfaces derived from it do.
template <class Interface>
class ElementStubs : public NodeStubs<Interface> {
 public:
  NS_IMETHOD GetTagName(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Overriding this does not change GetAttributeNS or HasAttribute, which go on failing. A model
  // whose callers use several of these forms has to override each of them.
  NS_IMETHOD GetAttribute(const nsAString&, nsAString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD SetAttribute(const nsAString&, const nsAString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RemoveAttribute(const nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAttributeNode(const nsAString&, nsIDOMAttr**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD SetAttributeNode(nsIDOMAttr*, nsIDOMAttr**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Also present in DocumentStubs: the DOM declares the tag searches on elements and on documents
  // separately, not on the node they share.
  NS_IMETHOD GetElementsByTagName(const nsAString&, nsIDOMNodeList**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // The arguments are the namespace, the local name and then the value to fill in.
  NS_IMETHOD GetAttributeNS(const nsAString&, const nsAString&, nsAString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD SetAttributeNS(const nsAString&, const nsAString&, const nsAString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RemoveAttributeNS(const nsAString&, const nsAString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetElementsByTagNameNS(const nsAString&, const nsAString&, nsIDOMNodeList**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD HasAttribute(const nsAString&, bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // An override that reports a missing attribute should write false and answer NS_OK; the failure
  // here means that the question itself is not supported.
  NS_IMETHOD HasAttributeNS(const nsAString&, const nsAString&, bool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetAttributes(nsIDOMNodeList**) override { return NS_ERROR_NOT_IMPLEMENTED; }
};

// Built on the node stubs and not on the element stubs, since a document is a node but has no tag
// or attributes.
template <class Interface>
class DocumentStubs : public NodeStubs<Interface> {
 public:
  // A caller sees an error here, which differs from a document without a root, where the call
  // succeeds and gives null.
  NS_IMETHOD GetDocumentElement(nsIDOMElement**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The creating methods make nothing and leave the result pointer alone, so a caller should start
  // from a null pointer, as getter_AddRefs arranges.
  NS_IMETHOD CreateElement(const nsAString&, nsIDOMElement**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD CreateTextNode(const nsAString&, nsIDOMText**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD CreateComment(const nsAString&, nsIDOMNode**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD CreateCDATASection(const nsAString&, nsIDOMText**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD CreateProcessingInstruction(const nsAString&, const nsAString&,
                                         nsIDOMNode**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD CreateAttribute(const nsAString&, nsIDOMAttr**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetElementsByTagName(const nsAString&, nsIDOMNodeList**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ImportNode(nsIDOMNode*, bool, nsIDOMNode**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Independent of CreateElement: a model that overrides one of the two still refuses the other.
  NS_IMETHOD CreateElementNS(const nsAString&, const nsAString&, nsIDOMElement**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD CreateAttributeNS(const nsAString&, const nsAString&, nsIDOMAttr**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetElementsByTagNameNS(const nsAString&, const nsAString&, nsIDOMNodeList**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
};

}  // namespace vemto::test

#endif

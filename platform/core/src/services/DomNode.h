// The node objects of the XML DOM: one class for every kind of node, which
// answers the interfaces that fit the node's kind (element, attribute, text,
// document). Each holds its document, so a node object keeps the whole
// document alive.
#ifndef VEMTO_DOMNODE_H
#define VEMTO_DOMNODE_H

#include <libxml/tree.h>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIDOMAttr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIDOMNode.h"
#include "nsIDOMNodeList.h"
#include "nsIDOMText.h"
#include "nsISupportsImpl.h"
#include "services/DomDocumentHolder.h"

namespace vemto::dom {

// Asked of a node object through QueryInterface to reach its libxml2 node;
// only the DOM's own objects answer it.
#define VEMTO_DOMNODE_IMPL_IID                                                     \
  {                                                                                \
    0x3725b3ee, 0xcc95, 0x4fdf, { 0x8c, 0x9a, 0xbc, 0x29, 0xad, 0x2d, 0xcb, 0x4f } \
  }

class DomNode final : public nsIDOMElement,
                      public nsIDOMAttr,
                      public nsIDOMText,
                      public nsIDOMDocument {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMNODE
  NS_DECL_NSIDOMELEMENT
  NS_DECL_NSIDOMATTR
  NS_DECL_NSIDOMTEXT
  // nsIDOMDocument, less the two searches that nsIDOMElement declares too
  // (one body serves both).
  NS_IMETHOD GetDocumentElement(nsIDOMElement** aDocumentElement) override;
  NS_IMETHOD CreateElement(const nsAString& aTagName, nsIDOMElement** _retval) override;
  NS_IMETHOD CreateTextNode(const nsAString& aData, nsIDOMText** _retval) override;
  NS_IMETHOD CreateComment(const nsAString& aData, nsIDOMNode** _retval) override;
  NS_IMETHOD CreateCDATASection(const nsAString& aData, nsIDOMText** _retval) override;
  NS_IMETHOD CreateProcessingInstruction(const nsAString& aTarget, const nsAString& aData,
                                         nsIDOMNode** _retval) override;
  NS_IMETHOD CreateAttribute(const nsAString& aName, nsIDOMAttr** _retval) override;
  NS_IMETHOD ImportNode(nsIDOMNode* aImportedNode, bool aDeep, nsIDOMNode** _retval) override;
  NS_IMETHOD CreateElementNS(const nsAString& aNamespaceURI, const nsAString& aQualifiedName,
                             nsIDOMElement** _retval) override;
  NS_IMETHOD CreateAttributeNS(const nsAString& aNamespaceURI, const nsAString& aQualifiedName,
                               nsIDOMAttr** _retval) override;

  DomNode(DomDocumentHolder* holder, xmlNodePtr node) : mHolder(holder), mNode(node) {}

  // A node object for `node` (null for null), as nsIDOMNode.
  static already_AddRefed<nsIDOMNode> Wrap(DomDocumentHolder* holder, xmlNodePtr node);
  // The same, as the interface T (null when the node is not a T).
  template <class T>
  static nsresult WrapAs(DomDocumentHolder* holder, xmlNodePtr node, T** result) {
    *result = nullptr;
    nsCOMPtr<nsIDOMNode> wrapped = Wrap(holder, node);
    if (!wrapped) return NS_OK;
    return wrapped->QueryInterface(NS_GET_IID(T), reinterpret_cast<void**>(result));
  }
  // The DOM's own object behind an interface pointer, or null.
  static RefPtr<DomNode> From(nsISupports* object);

  xmlNodePtr Node() const { return mNode; }
  DomDocumentHolder* Holder() const { return mHolder; }

 private:
  ~DomNode() = default;

  bool IsElement() const { return mNode->type == XML_ELEMENT_NODE; }
  bool IsAttribute() const { return mNode->type == XML_ATTRIBUTE_NODE; }
  bool IsDocument() const { return mNode->type == XML_DOCUMENT_NODE; }
  bool IsText() const {
    return mNode->type == XML_TEXT_NODE || mNode->type == XML_CDATA_SECTION_NODE;
  }
  xmlAttrPtr AsAttr() const { return reinterpret_cast<xmlAttrPtr>(mNode); }
  xmlDocPtr Doc() const { return mHolder->Doc(); }

  nsresult Insert(nsIDOMNode* newChild, xmlNodePtr ref, nsIDOMNode** result);
  nsresult CheckChild(DomNode* child) const;
  void Detach(xmlNodePtr node);
  xmlAttrPtr FindAttribute(const std::string& qualifiedName) const;
  xmlAttrPtr FindAttributeNS(const std::string& uri, const std::string& local) const;
  xmlNsPtr NamespaceFor(const std::string& uri, const std::string& prefix, bool forAttribute);
  nsresult ElementsByName(const std::string* uri, const std::string& name, nsIDOMNodeList** result);
  nsresult NewNode(xmlNodePtr made, nsIDOMNode** result);

  RefPtr<DomDocumentHolder> mHolder;
  xmlNodePtr mNode;
};

}  // namespace vemto::dom

#endif

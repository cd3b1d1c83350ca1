/*
 * Presents libxml2 nodes through the DOM interfaces, with one class standing for elements,
 * attributes, texts and documents alike; QueryInterface decides by the node's type which of these
 * an object admits to. An object is a thin wrapper around a node pointer and the shared
 * DomDocumentHolder, and a new one is made whenever a node is handed out, so identity lies in the
 * node and not in the object. Arguments come back in through From, which finds the wrapper behind
 * an interface pointer. Edits must keep the holder's set of detached nodes in step with the tree:
 * a node that leaves goes through Detach, and a parentless node that enters must be passed to
 * Attach first. Text is UTF-8 inside and UTF-16 at the interfaces.
 */
#include "services/DomNode.h"

#include <libxml/xmlstring.h>

#include <string>
#include <vector>

#include "nsError.h"
#include "nsString.h"
#include "services/DomNodeList.h"
#include "services/DomTree.h"

namespace vemto::dom {
namespace {

const nsIID kDomNodeImplIID = VEMTO_DOMNODE_IMPL_IID;

// The kinds that may stand in a child list. Attributes, documents and document types are left out,
// which also keeps ImportNode from copying the latter two.
bool IsChildKind(xmlElementType type) {
  switch (type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// True for "xmlns" and "xmlns:a", but not for "xmlnsfoo", which is an ordinary name.
bool IsDeclarationName(const std::string& name) {
  return name == "xmlns" || name.compare(0, 6, "xmlns:") == 0;
}

// Checks shared by the namespace-aware creators and setters.
nsresult CheckNamespacedName(const std::string& uri, const std::string& qname, std::string& prefix,
                             std::string& local) {
  // When the split fails, a colon in the name makes it a namespace error, and a name without one
  // is reported as having a bad character.
  if (!SplitQualifiedName(qname, prefix, local))
    return qname.find(':') == std::string::npos ? NS_ERROR_DOM_INVALID_CHARACTER_ERR
                                                : NS_ERROR_DOM_NAMESPACE_ERR;
  if (!prefix.empty() && uri.empty()) return NS_ERROR_DOM_NAMESPACE_ERR;
  if (prefix == "xml" && uri != kXmlNamespace) return NS_ERROR_DOM_NAMESPACE_ERR;
  bool xmlnsName = qname == "xmlns" || prefix == "xmlns";
  // The xmlns names and the xmlns namespace go together or not at all: "xmlns:a" with another URI
  // fails, and so does "b:a" with the xmlns URI.
  if (xmlnsName != (uri == kXmlnsNamespace)) return NS_ERROR_DOM_NAMESPACE_ERR;
  return NS_OK;
}

bool SameText(const xmlChar* a, const std::string& b) { return S(a) == b; }

// Gives the caller back the very object it passed in, with a reference added, instead of a second
// wrapper for the same node.
template <class T>
nsresult ReturnSame(T* object, T** result) {
  *result = object;
  if (object) object->AddRef();
  return NS_OK;
}

}  // namespace

NS_IMPL_ADDREF(DomNode)
NS_IMPL_RELEASE(DomNode)

NS_IMETHODIMP DomNode::QueryInterface(const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // This private IID yields the DomNode pointer itself and not an interface pointer; From depends
  // on that when it reads the result back.
  if (aIID.Equals(kDomNodeImplIID)) {
    AddRef();
    *aResult = this;
    return NS_OK;
  }
  nsISupports* found = nullptr;
  // DomNode has several interface bases that each lead to nsIDOMNode, so one path must be picked.
  // Going through nsIDOMElement for nsISupports as well gives one object the same address at every
  // request.
  if (aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(NS_GET_IID(nsIDOMNode)))
    found = static_cast<nsIDOMElement*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIDOMElement)) && IsElement())
    found = static_cast<nsIDOMElement*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIDOMAttr)) && IsAttribute())
    found = static_cast<nsIDOMAttr*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIDOMText)) && IsText())
    found = static_cast<nsIDOMText*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIDOMDocument)) && IsDocument())
    found = static_cast<nsIDOMDocument*>(this);
  // An interface that does not fit the node's type ends here, so asking a text node for
  // nsIDOMElement fails although the class implements it.
  if (!found) return NS_NOINTERFACE;
  found->AddRef();
  *aResult = found;
  return NS_OK;
}

// Makes a new wrapper at each call, so two objects may stand for one node; compare them with
// IsSameNode, not by address. A null node gives null, which lets callers pass on a missing parent
// or sibling unchecked.
already_AddRefed<nsIDOMNode> DomNode::Wrap(DomDocumentHolder* holder, xmlNodePtr node) {
  if (!node || !holder) return already_AddRefed<nsIDOMNode>(nullptr);
  nsIDOMNode* wrapped = static_cast<nsIDOMElement*>(new DomNode(holder, node));
  wrapped->AddRef();
  return already_AddRefed<nsIDOMNode>(wrapped);
}

// An object of another implementation does not know the private IID and gives null, so callers
// must test the result. QueryInterface has already added the reference, which the RefPtr takes
// over without adding another.
RefPtr<DomNode> DomNode::From(nsISupports* object) {
  if (!object) return nullptr;
  DomNode* raw = nullptr;
  if (NS_FAILED(object->QueryInterface(kDomNodeImplIID, reinterpret_cast<void**>(&raw))) || !raw)
    return nullptr;
  return RefPtr<DomNode>(already_AddRefed<DomNode>(raw));
}

// Takes a freshly made node that is not in any tree. The holder owns it from here on, so it is
// freed with the document even if the caller never inserts it.
nsresult DomNode::NewNode(xmlNodePtr made, nsIDOMNode** result) {
  if (!made) return NS_ERROR_OUT_OF_MEMORY;
  mHolder->Adopt(made);
  *result = Wrap(mHolder, made).take();
  return NS_OK;
}

// The node is handed to the holder and not freed, because other wrappers may still point at it or
// at something below it. This serves attributes too, since xmlUnlinkNode also takes them off their
// element.
void DomNode::Detach(xmlNodePtr node) {
  xmlUnlinkNode(node);
  mHolder->Adopt(node);
}

// ---------------------------------------------------------------- nsIDOMNode

NS_IMETHODIMP DomNode::GetNodeName(nsAString& aName) {
  switch (mNode->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      AssignUtf8(QualifiedName(mNode), aName);
      break;
    // libxml2's own names for these kinds are not the DOM ones (a text node is called "text"
    // there), so they are spelled out.
    case XML_TEXT_NODE:
      aName.AssignLiteral(u"#text");
      break;
    case XML_CDATA_SECTION_NODE:
      aName.AssignLiteral(u"#cdata-section");
      break;
    case XML_COMMENT_NODE:
      aName.AssignLiteral(u"#comment");
      break;
    case XML_DOCUMENT_NODE:
      aName.AssignLiteral(u"#document");
      break;
    // For a processing instruction this is its target.
    default:
      AssignUtf8(S(mNode->name), aName);
      break;
  }
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetNodeValue(nsAString& aValue) {
  switch (mNode->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      AssignUtf8(S(mNode->content), aValue);
      break;
    case XML_ATTRIBUTE_NODE:
      AssignUtf8(AttributeValue(AsAttr()), aValue);
      break;
    default:
      // Other kinds hand over a null pointer and not an empty text, as GetAttribute does for a
      // missing attribute.
      AssignUtf8(static_cast<const xmlChar*>(nullptr), aValue);
      break;
  }
  return NS_OK;
}

NS_IMETHODIMP DomNode::SetNodeValue(const nsAString& aValue) {
  switch (mNode->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      xmlNodeSetContent(mNode, X(ToUtf8(aValue)));
      break;
    case XML_ATTRIBUTE_NODE:
      SetAttributeValue(AsAttr(), ToUtf8(aValue));
      break;
    // Kinds without a value ignore the call and still report success.
    default:
      break;
  }
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetNodeType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = DomNodeType(mNode);
  return NS_OK;
}

// libxml2 records the owning element as an attribute's parent, but in the DOM an attribute has no
// parent; GetOwnerElement gives that element instead.
NS_IMETHODIMP DomNode::GetParentNode(nsIDOMNode** aParent) {
  if (!aParent) return NS_ERROR_NULL_POINTER;
  *aParent = IsAttribute() ? nullptr : Wrap(mHolder, mNode->parent).take();
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetChildNodes(nsIDOMNodeList** aList) {
  if (!aList) return NS_ERROR_NULL_POINTER;
  return NewChildList(mHolder, mNode, aList);
}

NS_IMETHODIMP DomNode::GetFirstChild(nsIDOMNode** aNode) {
  if (!aNode) return NS_ERROR_NULL_POINTER;
  *aNode = Wrap(mHolder, FirstShownChild(mNode)).take();
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetLastChild(nsIDOMNode** aNode) {
  if (!aNode) return NS_ERROR_NULL_POINTER;
  *aNode = Wrap(mHolder, LastShownChild(mNode)).take();
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetPreviousSibling(nsIDOMNode** aNode) {
  if (!aNode) return NS_ERROR_NULL_POINTER;
  *aNode = Wrap(mHolder, PreviousShown(mNode)).take();
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetNextSibling(nsIDOMNode** aNode) {
  if (!aNode) return NS_ERROR_NULL_POINTER;
  *aNode = Wrap(mHolder, NextShown(mNode)).take();
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetOwnerDocument(nsIDOMDocument** aDocument) {
  if (!aDocument) return NS_ERROR_NULL_POINTER;
  *aDocument = nullptr;
  // A document has no owner document, so the result stays null and the call succeeds.
  if (IsDocument()) return NS_OK;
  return WrapAs(mHolder.get(), reinterpret_cast<xmlNodePtr>(Doc()), aDocument);
}

// Decides whether child may be placed under this node, without changing anything. Nodes of another
// document are refused first, because their memory belongs to another holder; ImportNode makes a
// copy that can be inserted.
nsresult DomNode::CheckChild(DomNode* child) const {
  if (child->mHolder != mHolder) return NS_ERROR_DOM_WRONG_DOCUMENT_ERR;
  xmlNodePtr node = child->mNode;
  if (!IsChildKind(node->type)) return NS_ERROR_DOM_HIERARCHY_REQUEST_ERR;
  if (IsDocument()) {
    if (node->type != XML_ELEMENT_NODE && node->type != XML_COMMENT_NODE &&
        node->type != XML_PI_NODE)
      return NS_ERROR_DOM_HIERARCHY_REQUEST_ERR;
    xmlNodePtr root = xmlDocGetRootElement(Doc());
    // A document holds one element. The root itself passes, so it can be moved among the comments
    // and instructions around it.
    if (node->type == XML_ELEMENT_NODE && root && root != node)
      return NS_ERROR_DOM_HIERARCHY_REQUEST_ERR;
  } else if (!IsElement()) {
    return NS_ERROR_DOM_HIERARCHY_REQUEST_ERR;
  }
  // Starts at this node, so a node can be put neither into itself nor below one of its own
  // descendants, which would close the tree into a loop.
  for (xmlNodePtr ancestor = mNode; ancestor; ancestor = ancestor->parent)
    if (ancestor == node) return NS_ERROR_DOM_HIERARCHY_REQUEST_ERR;
  return NS_OK;
}

// Common path of InsertBefore, AppendChild and most of ReplaceChild. A null ref appends at the
// end. The checks come before the first change, so a refused child stays where it was.
nsresult DomNode::Insert(nsIDOMNode* aNewChild, xmlNodePtr ref, nsIDOMNode** aResult) {
  if (!aNewChild || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<DomNode> child = From(aNewChild);
  if (!child) return NS_ERROR_INVALID_ARG;
  nsresult rv = CheckChild(child);
  if (NS_FAILED(rv)) return rv;
  xmlNodePtr node = child->mNode;
  // Inserting a node before itself leaves it in place; unlinking it first would take away the very
  // node that marks the position.
  if (node != ref) {
    // A node with a parent only has to be unlinked. One without a parent is in the holder's
    // detached set and must leave it, or the destructor would free it once from the set and again
    // with the tree.
    if (node->parent)
      xmlUnlinkNode(node);
    else
      mHolder->Attach(node);
    LinkBefore(mNode, node, ref);
  }
  return ReturnSame(aNewChild, aResult);
}

NS_IMETHODIMP DomNode::InsertBefore(nsIDOMNode* aNewChild, nsIDOMNode* aRefChild,
                                    nsIDOMNode** aResult) {
  xmlNodePtr ref = nullptr;
  if (aRefChild) {
    RefPtr<DomNode> refNode = From(aRefChild);
    // An attribute's parent pointer also names this element, so the parent test alone would let an
    // attribute pass as a reference child.
    if (!refNode || refNode->mNode->parent != mNode || refNode->IsAttribute())
      return NS_ERROR_DOM_NOT_FOUND_ERR;
    ref = refNode->mNode;
  }
  return Insert(aNewChild, ref, aResult);
}

NS_IMETHODIMP DomNode::ReplaceChild(nsIDOMNode* aNewChild, nsIDOMNode* aOldChild,
                                    nsIDOMNode** aResult) {
  if (!aResult || !aNewChild || !aOldChild) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<DomNode> old = From(aOldChild);
  if (!old || old->mNode->parent != mNode || old->IsAttribute()) return NS_ERROR_DOM_NOT_FOUND_ERR;
  RefPtr<DomNode> replacement = From(aNewChild);
  // Replacing a node by itself changes nothing; going on would end in detaching it.
  if (replacement && replacement->mNode == old->mNode) return ReturnSame(aOldChild, aResult);
  // The document's single element may be replaced by another element.
  if (IsDocument() && replacement && replacement->mNode->type == XML_ELEMENT_NODE &&
      old->mNode->type == XML_ELEMENT_NODE) {
    // Insert cannot be used here, because CheckChild refuses a second element while the old root
    // is still in place. The tests for a foreign document and for an ancestor are therefore
    // repeated by hand.
    if (replacement->mHolder != mHolder) return NS_ERROR_DOM_WRONG_DOCUMENT_ERR;
    for (xmlNodePtr a = mNode; a; a = a->parent)
      if (a == replacement->mNode) return NS_ERROR_DOM_HIERARCHY_REQUEST_ERR;
    xmlNodePtr node = replacement->mNode;
    if (node->parent)
      xmlUnlinkNode(node);
    else
      mHolder->Attach(node);
    // The new root goes in front of the old one before that is detached, so the old root marks the
    // position among its siblings.
    LinkBefore(mNode, node, old->mNode);
    Detach(old->mNode);
    return ReturnSame(aOldChild, aResult);
  }
  nsCOMPtr<nsIDOMNode> inserted;
  // Same order as above: the new child enters before the old one, which leaves only after that has
  // succeeded. If the new child is refused, the old one stays in the tree.
  nsresult rv = Insert(aNewChild, old->mNode, getter_AddRefs(inserted));
  if (NS_FAILED(rv)) return rv;
  Detach(old->mNode);
  return ReturnSame(aOldChild, aResult);
}

NS_IMETHODIMP DomNode::RemoveChild(nsIDOMNode* aOldChild, nsIDOMNode** aResult) {
  if (!aResult || !aOldChild) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<DomNode> old = From(aOldChild);
  if (!old || old->mNode->parent != mNode || old->IsAttribute()) return NS_ERROR_DOM_NOT_FOUND_ERR;
  Detach(old->mNode);
  return ReturnSame(aOldChild, aResult);
}

NS_IMETHODIMP DomNode::AppendChild(nsIDOMNode* aNewChild, nsIDOMNode** aResult) {
  return Insert(aNewChild, nullptr, aResult);
}

NS_IMETHODIMP DomNode::HasChildNodes(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = FirstShownChild(mNode) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP DomNode::CloneNode(bool aDeep, nsIDOMNode** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // A cloned document gets a holder of its own, so its nodes count as foreign to this document.
  // Any other node is cloned by importing it into its own document, which leaves the copy
  // detached.
  if (IsDocument()) {
    xmlDocPtr copy = xmlCopyDoc(Doc(), aDeep ? 1 : 0);
    if (!copy) return NS_ERROR_OUT_OF_MEMORY;
    RefPtr<DomDocumentHolder> holder = new DomDocumentHolder(copy);
    *aResult = Wrap(holder, reinterpret_cast<xmlNodePtr>(copy)).take();
    return NS_OK;
  }
  return ImportNode(static_cast<nsIDOMElement*>(this), aDeep, aResult);
}

NS_IMETHODIMP DomNode::GetNamespaceURI(nsAString& aURI) {
  // The type is tested before ns is read, because a document's record has other fields at that
  // place.
  bool named = IsElement() || IsAttribute();
  AssignUtf8(named && mNode->ns ? mNode->ns->href : nullptr, aURI);
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetPrefix(nsAString& aPrefix) {
  bool named = IsElement() || IsAttribute();
  AssignUtf8(named && mNode->ns ? mNode->ns->prefix : nullptr, aPrefix);
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetLocalName(nsAString& aName) {
  AssignUtf8(IsElement() || IsAttribute() ? mNode->name : nullptr, aName);
  return NS_OK;
}

NS_IMETHODIMP DomNode::HasAttributes(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = IsElement() && mNode->properties;
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetTextContent(nsAString& aText) {
  if (IsDocument() || DomNodeType(mNode) == nsIDOMNode::DOCUMENT_TYPE_NODE) {
    AssignUtf8(static_cast<const xmlChar*>(nullptr), aText);
    return NS_OK;
  }
  AssignUtf8(TextContent(mNode), aText);
  return NS_OK;
}

NS_IMETHODIMP DomNode::SetTextContent(const nsAString& aText) {
  std::string text = ToUtf8(aText);
  // The old children are detached one by one and not freed, so wrappers that point at them keep
  // working. An empty text leaves the element without any child.
  if (IsElement()) {
    while (mNode->children) Detach(mNode->children);
    if (text.empty()) return NS_OK;
    xmlNodePtr node = xmlNewDocText(Doc(), X(text));
    if (!node) return NS_ERROR_OUT_OF_MEMORY;
    // The new text goes straight into the tree, so it is never adopted by the holder.
    LinkBefore(mNode, node, nullptr);
    return NS_OK;
  }
  if (IsDocument() || DomNodeType(mNode) == nsIDOMNode::DOCUMENT_TYPE_NODE) return NS_OK;
  return SetNodeValue(aText);
}

NS_IMETHODIMP DomNode::IsSameNode(nsIDOMNode* aOther, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // The wrappers may differ, so the node pointers are compared. A null or foreign object gives
  // false, not an error.
  RefPtr<DomNode> other = From(aOther);
  *aResult = other && other->mNode == mNode;
  return NS_OK;
}

// ------------------------------------------------------------- nsIDOMElement

xmlAttrPtr DomNode::FindAttribute(const std::string& qualifiedName) const {
  if (!IsElement()) return nullptr;
  for (xmlAttrPtr attr = mNode->properties; attr; attr = attr->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(attr)) == qualifiedName) return attr;
  return nullptr;
}

// Compares namespace and local name and ignores the prefix. An empty URI matches only an attribute
// without a namespace, so looking up "href" that way passes over xlink:href.
xmlAttrPtr DomNode::FindAttributeNS(const std::string& uri, const std::string& local) const {
  if (!IsElement()) return nullptr;
  for (xmlAttrPtr attr = mNode->properties; attr; attr = attr->next) {
    if (!SameText(attr->name, local)) continue;
    if (uri.empty() ? !attr->ns : (attr->ns && SameText(attr->ns->href, uri))) return attr;
  }
  return nullptr;
}

// Finds or makes the declaration for a URI on this element or above it. The wanted prefix is tried
// first; if it cannot be had, a generated one is used, so the prefix of the result may differ from
// the one asked for.
xmlNsPtr DomNode::NamespaceFor(const std::string& uri, const std::string& prefix,
                               bool forAttribute) {
  if (prefix == "xml") return xmlSearchNs(Doc(), mNode, X(prefix));
  if (!prefix.empty()) {
    xmlNsPtr inScope = xmlSearchNs(Doc(), mNode, X(prefix));
    if (inScope && SameText(inScope->href, uri)) return inScope;
    // xmlNewNs gives null when this element already declares the prefix for another URI. Control
    // then falls through to the generated names below.
    if (xmlNsPtr made = xmlNewNs(mNode, X(uri), X(prefix))) return made;
  } else if (!forAttribute) {
    for (xmlNsPtr ns = mNode->nsDef; ns; ns = ns->next)
      if (!ns->prefix && SameText(ns->href, uri)) return ns;
    if (xmlNsPtr made = xmlNewNs(mNode, X(uri), nullptr)) return made;
  } else {
    // An attribute takes its namespace only through a prefix.
    xmlNsPtr inScope = xmlSearchNsByHref(Doc(), mNode, X(uri));
    // The default namespace has no prefix and does not reach attributes, so finding it here does
    // not help.
    if (inScope && inScope->prefix) return inScope;
  }
  for (int i = 0;; ++i) {
    // Tries a0, a1, a2 and so on, and takes the first prefix that is not in scope. If a0 and a1
    // are in use, a2 is declared here.
    std::string generated = "a" + std::to_string(i);
    if (!xmlSearchNs(Doc(), mNode, X(generated))) return xmlNewNs(mNode, X(uri), X(generated));
  }
}

// A null uri matches the qualified name as written; otherwise namespace and local name are
// compared, and "*" stands for any of either. The list is filled now and later changes to the tree
// do not alter it. Its node pointers stay good because the holder keeps removed nodes.
nsresult DomNode::ElementsByName(const std::string* uri, const std::string& name,
                                 nsIDOMNodeList** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::vector<xmlNodePtr> found;
  const bool anyName = name == "*";
  const bool anyUri = uri && *uri == "*";
  // Document order without recursion: down, then along, then back up.
  xmlNodePtr node = FirstShownChild(mNode);
  while (node) {
    if (node->type == XML_ELEMENT_NODE) {
      bool match;
      if (!uri) {
        match = anyName || QualifiedName(node) == name;
      } else {
        bool uriMatch =
            anyUri || (uri->empty() ? !node->ns : node->ns && SameText(node->ns->href, *uri));
        match = uriMatch && (anyName || SameText(node->name, name));
      }
      if (match) found.push_back(node);
      if (xmlNodePtr child = FirstShownChild(node)) {
        node = child;
        continue;
      }
    }
    while (node && node != mNode && !NextShown(node)) node = node->parent;
    // Climbing stops at the starting node, so its own siblings are never visited. With b holding
    // c, and d after b, the walk goes b, c, back up to b, on to d, then ends.
    node = (node && node != mNode) ? NextShown(node) : nullptr;
  }
  return NewFixedList(mHolder, std::move(found), aResult);
}

NS_IMETHODIMP DomNode::GetTagName(nsAString& aTagName) {
  AssignUtf8(QualifiedName(mNode), aTagName);
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetAttribute(const nsAString& aName, nsAString& aValue) {
  std::string name = ToUtf8(aName);
  if (IsElement() && IsDeclarationName(name)) {
    // Cuts off "xmlns:", which is 6 characters: "xmlns:a" gives "a", and plain "xmlns" gives the
    // empty prefix of the default namespace.
    std::string prefix = name.size() > 6 ? name.substr(6) : std::string();
    // Looks at this element's own declarations only; one inherited from an ancestor is not
    // reported.
    for (xmlNsPtr ns = mNode->nsDef; ns; ns = ns->next)
      if (S(ns->prefix) == prefix) {
        AssignUtf8(S(ns->href), aValue);
        return NS_OK;
      }
  }
  xmlAttrPtr attr = FindAttribute(name);
  if (attr)
    AssignUtf8(AttributeValue(attr), aValue);
  else
    AssignUtf8(static_cast<const xmlChar*>(nullptr), aValue);
  return NS_OK;
}

// Namespace declarations are kept as declarations, not attributes: the
// serializer writes them with the element.
static nsresult Declare(xmlNodePtr element, const std::string& name, const std::string& uri) {
  std::string prefix = name.size() > 6 ? name.substr(6) : std::string();
  if (prefix == "xml" || prefix == "xmlns") return NS_ERROR_DOM_NAMESPACE_ERR;
  // Nodes point at the declaration record itself, so giving it another URI would move them all to
  // another namespace. Repeating the same URI is accepted and changes nothing.
  for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next)
    if (S(ns->prefix) == prefix) return S(ns->href) == uri ? NS_OK : NS_ERROR_DOM_NAMESPACE_ERR;
  // An empty URI is allowed for the default namespace alone.
  if (!prefix.empty() && uri.empty()) return NS_ERROR_DOM_NAMESPACE_ERR;
  return xmlNewNs(element, X(uri), prefix.empty() ? nullptr : X(prefix)) ? NS_OK
                                                                         : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP DomNode::SetAttribute(const nsAString& aName, const nsAString& aValue) {
  if (!IsElement()) return NS_ERROR_DOM_NOT_SUPPORTED_ERR;
  std::string name = ToUtf8(aName);
  // Zero as the second argument refuses blanks around the name. A colon is allowed, and the prefix
  // then stays part of the stored name.
  if (xmlValidateName(X(name), 0) != 0) return NS_ERROR_DOM_INVALID_CHARACTER_ERR;
  std::string value = ToUtf8(aValue);
  if (IsDeclarationName(name)) return Declare(mNode, name, value);
  // An existing attribute is changed in place, so an nsIDOMAttr already handed out for it shows
  // the new value.
  if (xmlAttrPtr attr = FindAttribute(name)) {
    SetAttributeValue(attr, value);
    return NS_OK;
  }
  return xmlNewProp(mNode, X(name), X(value)) ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP DomNode::RemoveAttribute(const nsAString& aName) {
  // Removing an attribute that is not there succeeds without effect.
  if (xmlAttrPtr attr = FindAttribute(ToUtf8(aName))) Detach(reinterpret_cast<xmlNodePtr>(attr));
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetAttributeNode(const nsAString& aName, nsIDOMAttr** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  return WrapAs(mHolder.get(), reinterpret_cast<xmlNodePtr>(FindAttribute(ToUtf8(aName))), aResult);
}

// Moves a free attribute onto this element. One already here is left alone, and one on another
// element is refused until it is removed there. The attribute it replaces, if there is one, comes
// back through aResult.
NS_IMETHODIMP DomNode::SetAttributeNode(nsIDOMAttr* aNewAttr, nsIDOMAttr** aResult) {
  if (!aNewAttr || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!IsElement()) return NS_ERROR_DOM_NOT_SUPPORTED_ERR;
  RefPtr<DomNode> attrNode = From(aNewAttr);
  if (!attrNode || !attrNode->IsAttribute()) return NS_ERROR_INVALID_ARG;
  if (attrNode->mHolder != mHolder) return NS_ERROR_DOM_WRONG_DOCUMENT_ERR;
  xmlAttrPtr attr = attrNode->AsAttr();
  if (attr->parent == mNode) return NS_OK;
  if (attr->parent) return NS_ERROR_DOM_INUSE_ATTRIBUTE_ERR;
  // An element may hold one attribute for a namespace and local name, so the prefix plays no part
  // in finding the one to replace.
  xmlAttrPtr existing = attr->ns ? FindAttributeNS(S(attr->ns->href), S(attr->name))
                                 : FindAttributeNS(std::string(), S(attr->name));
  if (existing) {
    Detach(reinterpret_cast<xmlNodePtr>(existing));
    nsresult rv = WrapAs(mHolder.get(), reinterpret_cast<xmlNodePtr>(existing), aResult);
    if (NS_FAILED(rv)) return rv;
  }
  // From here on the attribute is freed with the element, so it must leave the detached set.
  mHolder->Attach(reinterpret_cast<xmlNodePtr>(attr));
  // Linked by hand at the end of the property list. That list is linked both ways, so parent, next
  // and prev must all be right before libxml2 walks or unlinks it.
  attr->parent = mNode;
  attr->next = nullptr;
  attr->prev = nullptr;
  if (!mNode->properties) {
    mNode->properties = attr;
  } else {
    xmlAttrPtr last = mNode->properties;
    while (last->next) last = last->next;
    last->next = attr;
    attr->prev = last;
  }
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetElementsByTagName(const nsAString& aName, nsIDOMNodeList** aResult) {
  return ElementsByName(nullptr, ToUtf8(aName), aResult);
}

NS_IMETHODIMP DomNode::GetAttributeNS(const nsAString& aURI, const nsAString& aLocal,
                                      nsAString& aValue) {
  xmlAttrPtr attr = FindAttributeNS(ToUtf8(aURI), ToUtf8(aLocal));
  if (attr)
    AssignUtf8(AttributeValue(attr), aValue);
  else
    AssignUtf8(static_cast<const xmlChar*>(nullptr), aValue);
  return NS_OK;
}

NS_IMETHODIMP DomNode::SetAttributeNS(const nsAString& aURI, const nsAString& aQualifiedName,
                                      const nsAString& aValue) {
  if (!IsElement()) return NS_ERROR_DOM_NOT_SUPPORTED_ERR;
  std::string uri = ToUtf8(aURI), qname = ToUtf8(aQualifiedName), value = ToUtf8(aValue);
  std::string prefix, local;
  nsresult rv = CheckNamespacedName(uri, qname, prefix, local);
  if (NS_FAILED(rv)) return rv;
  // Declarations go to the element's namespace list, as in SetAttribute. The name check has
  // already made sure that this URI comes with an xmlns name.
  if (uri == kXmlnsNamespace) return Declare(mNode, qname, value);
  if (xmlAttrPtr attr = FindAttributeNS(uri, local)) {
    SetAttributeValue(attr, value);
    return NS_OK;
  }
  // The check above refuses a prefix without a URI, so local is the whole name here.
  if (uri.empty()) return xmlNewProp(mNode, X(local), X(value)) ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  // True asks for a declaration that has a prefix, since a default namespace would not apply to
  // the attribute.
  xmlNsPtr ns = NamespaceFor(uri, prefix, true);
  if (!ns) return NS_ERROR_OUT_OF_MEMORY;
  return xmlNewNsProp(mNode, ns, X(local), X(value)) ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP DomNode::RemoveAttributeNS(const nsAString& aURI, const nsAString& aLocal) {
  if (xmlAttrPtr attr = FindAttributeNS(ToUtf8(aURI), ToUtf8(aLocal)))
    Detach(reinterpret_cast<xmlNodePtr>(attr));
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetElementsByTagNameNS(const nsAString& aURI, const nsAString& aLocal,
                                              nsIDOMNodeList** aResult) {
  std::string uri = ToUtf8(aURI);
  return ElementsByName(&uri, ToUtf8(aLocal), aResult);
}

NS_IMETHODIMP DomNode::HasAttribute(const nsAString& aName, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = FindAttribute(ToUtf8(aName)) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP DomNode::HasAttributeNS(const nsAString& aURI, const nsAString& aLocal,
                                      bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = FindAttributeNS(ToUtf8(aURI), ToUtf8(aLocal)) != nullptr;
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetAttributes(nsIDOMNodeList** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  return NewAttributeList(mHolder, mNode, aResult);
}

// ---------------------------------------------------------------- nsIDOMAttr

NS_IMETHODIMP DomNode::GetName(nsAString& aName) {
  AssignUtf8(QualifiedName(mNode), aName);
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetValue(nsAString& aValue) {
  AssignUtf8(IsAttribute() ? AttributeValue(AsAttr()) : TextContent(mNode), aValue);
  return NS_OK;
}

NS_IMETHODIMP DomNode::SetValue(const nsAString& aValue) {
  if (!IsAttribute()) return NS_ERROR_DOM_NOT_SUPPORTED_ERR;
  SetAttributeValue(AsAttr(), ToUtf8(aValue));
  return NS_OK;
}

NS_IMETHODIMP DomNode::GetOwnerElement(nsIDOMElement** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  return WrapAs(mHolder.get(), IsAttribute() ? mNode->parent : nullptr, aResult);
}

// ---------------------------------------------------------------- nsIDOMText

NS_IMETHODIMP DomNode::GetData(nsAString& aData) {
  AssignUtf8(S(mNode->content), aData);
  return NS_OK;
}

NS_IMETHODIMP DomNode::SetData(const nsAString& aData) { return SetNodeValue(aData); }

NS_IMETHODIMP DomNode::GetLength(uint32_t* aLength) {
  if (!aLength) return NS_ERROR_NULL_POINTER;
  // Counted in UTF-16 units, so the text is converted first: U+00E9 takes two bytes in the node
  // but counts as 1, and U+1F600 takes four and counts as 2.
  nsAutoString data;
  AssignUtf8(S(mNode->content), data);
  *aLength = data.Length();
  return NS_OK;
}

// ------------------------------------------------------------ nsIDOMDocument

NS_IMETHODIMP DomNode::GetDocumentElement(nsIDOMElement** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  return WrapAs(mHolder.get(), xmlDocGetRootElement(Doc()), aResult);
}

NS_IMETHODIMP DomNode::CreateElement(const nsAString& aTagName, nsIDOMElement** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::string name = ToUtf8(aTagName);
  if (xmlValidateName(X(name), 0) != 0) return NS_ERROR_DOM_INVALID_CHARACTER_ERR;
  nsCOMPtr<nsIDOMNode> node;
  // The wrapper in node keeps its reference until the end of the call, while QueryInterface adds
  // the caller's own. The same pattern serves the other creators that return a specific interface.
  nsresult rv = NewNode(xmlNewDocNode(Doc(), nullptr, X(name), nullptr), getter_AddRefs(node));
  if (NS_FAILED(rv)) return rv;
  return node->QueryInterface(NS_GET_IID(nsIDOMElement), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP DomNode::CreateTextNode(const nsAString& aData, nsIDOMText** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsIDOMNode> node;
  // libxml2 copies the text, so the temporary string may go at the end of the statement.
  nsresult rv = NewNode(xmlNewDocText(Doc(), X(ToUtf8(aData))), getter_AddRefs(node));
  if (NS_FAILED(rv)) return rv;
  return node->QueryInterface(NS_GET_IID(nsIDOMText), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP DomNode::CreateComment(const nsAString& aData, nsIDOMNode** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  return NewNode(xmlNewDocComment(Doc(), X(ToUtf8(aData))), aResult);
}

NS_IMETHODIMP DomNode::CreateCDATASection(const nsAString& aData, nsIDOMText** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::string data = ToUtf8(aData);
  nsCOMPtr<nsIDOMNode> node;
  nsresult rv = NewNode(xmlNewCDataBlock(Doc(), X(data), int(data.size())), getter_AddRefs(node));
  if (NS_FAILED(rv)) return rv;
  return node->QueryInterface(NS_GET_IID(nsIDOMText), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP DomNode::CreateProcessingInstruction(const nsAString& aTarget, const nsAString& aData,
                                                   nsIDOMNode** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::string target = ToUtf8(aTarget);
  if (xmlValidateName(X(target), 0) != 0) return NS_ERROR_DOM_INVALID_CHARACTER_ERR;
  return NewNode(xmlNewDocPI(Doc(), X(target), X(ToUtf8(aData))), aResult);
}

NS_IMETHODIMP DomNode::CreateAttribute(const nsAString& aName, nsIDOMAttr** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::string name = ToUtf8(aName);
  if (xmlValidateName(X(name), 0) != 0) return NS_ERROR_DOM_INVALID_CHARACTER_ERR;
  // Namespace declarations are not kept as attributes, so no attribute node can be made for one;
  // SetAttribute declares them directly.
  if (IsDeclarationName(name)) return NS_ERROR_DOM_NAMESPACE_ERR;
  nsCOMPtr<nsIDOMNode> node;
  nsresult rv = NewNode(reinterpret_cast<xmlNodePtr>(xmlNewDocProp(Doc(), X(name), nullptr)),
                        getter_AddRefs(node));
  if (NS_FAILED(rv)) return rv;
  return node->QueryInterface(NS_GET_IID(nsIDOMAttr), reinterpret_cast<void**>(aResult));
}

// Copies a node of this or another document into this one. The source stays where it is, and the
// copy starts out detached, owned by this document's holder.
NS_IMETHODIMP DomNode::ImportNode(nsIDOMNode* aNode, bool aDeep, nsIDOMNode** aResult) {
  if (!aNode || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  RefPtr<DomNode> source = From(aNode);
  if (!source) return NS_ERROR_INVALID_ARG;
  xmlNodePtr from = source->mNode;
  if (from->type == XML_ATTRIBUTE_NODE) {
    // Copied by hand: libxml2 loses an attribute's namespace when it copies
    // it without an element.
    xmlAttrPtr copy = xmlNewDocProp(Doc(), from->name, nullptr);
    if (!copy) return NS_ERROR_OUT_OF_MEMORY;
    // Set separately because xmlNewDocProp would read an ampersand in a value as the start of an
    // entity reference.
    SetAttributeValue(copy, AttributeValue(reinterpret_cast<xmlAttrPtr>(from)));
    // The source's declaration belongs to an element or holder that may go away before the copy,
    // so the copy points at one kept by this holder.
    if (from->ns) copy->ns = mHolder->OwnedNamespace(S(from->ns->href), S(from->ns->prefix));
    return NewNode(reinterpret_cast<xmlNodePtr>(copy), aResult);
  }
  if (!IsChildKind(from->type)) return NS_ERROR_DOM_NOT_SUPPORTED_ERR;
  // 1 copies the whole subtree; 2 an element with its attributes and
  // namespaces only.
  return NewNode(xmlDocCopyNode(from, Doc(), aDeep ? 1 : 2), aResult);
}

NS_IMETHODIMP DomNode::CreateElementNS(const nsAString& aURI, const nsAString& aQualifiedName,
                                       nsIDOMElement** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::string uri = ToUtf8(aURI), qname = ToUtf8(aQualifiedName);
  std::string prefix, local;
  nsresult rv = CheckNamespacedName(uri, qname, prefix, local);
  if (NS_FAILED(rv)) return rv;
  // The name check lets "xmlns" through with its own URI, which is right for a declaration but not
  // for an element.
  if (uri == kXmlnsNamespace) return NS_ERROR_DOM_NAMESPACE_ERR;
  xmlNodePtr element = xmlNewDocNode(Doc(), nullptr, X(local), nullptr);
  if (!element) return NS_ERROR_OUT_OF_MEMORY;
  // Adopted before the namespace is made, so the holder still frees the element if the call fails
  // further down.
  mHolder->Adopt(element);
  if (!uri.empty()) {
    // Declared on the element itself, so it carries its namespace wherever
    // it is moved.
    xmlNsPtr ns = prefix == "xml" ? xmlSearchNs(Doc(), element, X(prefix))
                                  : xmlNewNs(element, X(uri), prefix.empty() ? nullptr : X(prefix));
    if (!ns) return NS_ERROR_OUT_OF_MEMORY;
    // xmlNewNs only adds the declaration to the element; this line puts the element itself into
    // that namespace.
    xmlSetNs(element, ns);
  }
  return WrapAs(mHolder.get(), element, aResult);
}

NS_IMETHODIMP DomNode::CreateAttributeNS(const nsAString& aURI, const nsAString& aQualifiedName,
                                         nsIDOMAttr** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::string uri = ToUtf8(aURI), qname = ToUtf8(aQualifiedName);
  std::string prefix, local;
  nsresult rv = CheckNamespacedName(uri, qname, prefix, local);
  if (NS_FAILED(rv)) return rv;
  if (uri == kXmlnsNamespace) return NS_ERROR_DOM_NAMESPACE_ERR;
  xmlAttrPtr attr = xmlNewDocProp(Doc(), X(local), nullptr);
  if (!attr) return NS_ERROR_OUT_OF_MEMORY;
  mHolder->Adopt(reinterpret_cast<xmlNodePtr>(attr));
  // There is no element yet to declare the namespace on, so the holder keeps it and shares it
  // between attributes with the same URI and prefix.
  if (!uri.empty()) attr->ns = mHolder->OwnedNamespace(uri, prefix);
  return WrapAs(mHolder.get(), reinterpret_cast<xmlNodePtr>(attr), aResult);
}

}  // namespace vemto::dom

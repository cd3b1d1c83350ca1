/*
 * Turns the bodies of PROPFIND and PROPPATCH into a flat list of WantedProperty. The public
 * functions read the body on the calling thread, then parse it on the main thread. Both parsers
 * walk the tree with nested ForEachChildElement calls, whose visitors can stop a walk or fail it,
 * and collect named properties through AddProperty. The list is usable only after a success code,
 * since a failure can leave it half filled.
 */
#include "webdav/PropertyXml.h"

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIDOMElement.h"
#include "vemto/XmlUtils.h"
#include "webdav/DavXml.h"
#include "webdav/MainThreadCall.h"

namespace vemto::httpengine {
namespace {

// Bodies are bounded by the request size; this bounds what one body can
// make the walk multiply by every entry.
constexpr size_t kMaxWantedProperties = 1000;

bool IsDav(nsIDOMNode* aNode, const char* aLocalName) {
  nsAutoString name;
  return InDav(aNode) && NS_SUCCEEDED(aNode->GetLocalName(name)) && name.EqualsASCII(aLocalName);
}

// Calls `visit` with each child element of `parent`, in document order,
// until it answers false; the failure of a DOM call ends the walk.
template <typename Visit>
nsresult ForEachChildElement(nsIDOMNode* aParent, Visit&& aVisit) {
  nsCOMPtr<nsIDOMNode> node;
  nsresult rv = GetFirstChildNodeByType(aParent, getter_AddRefs(node), nsIDOMNode::ELEMENT_NODE);
  while (NS_SUCCEEDED(rv) && node) {
    bool goOn = true;
    rv = aVisit(node, goOn);
    // A visitor that clears the flag ends the walk with its own code, so stopping early can still
    // be a success.
    if (NS_FAILED(rv) || !goOn) return rv;
    nsCOMPtr<nsIDOMNode> next;
    rv = GetNextNodeByType(node, getter_AddRefs(next), nsIDOMNode::ELEMENT_NODE);
    node = std::move(next);
  }
  return rv;
}

nsresult AddProperty(nsIDOMNode* aElement, bool aRemove, std::vector<WantedProperty>& aWanted) {
  // Counts over the whole body, not per "prop": the 1000th property is accepted, the 1001st fails
  // the request. Duplicates count too, as nothing merges them.
  NS_ENSURE_TRUE(aWanted.size() < kMaxWantedProperties, NS_ERROR_FAILURE);
  WantedProperty property;
  nsAutoString localName;
  nsresult rv = aElement->GetNamespaceURI(property.ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aElement->GetLocalName(localName);
  NS_ENSURE_SUCCESS(rv, rv);
  // The node name keeps the request's prefix for the answer, while the lookup below uses the local
  // name, so the prefix chosen does not affect which row is found.
  rv = aElement->GetNodeName(property.qualifiedName);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aRemove) {
    rv = GetNodeTextValue(aElement, property.value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Null for a property the table does not know; it is still added, so the answer can report on
  // it.
  property.definition = FindProperty(property.ns, localName);
  property.remove = aRemove;
  aWanted.push_back(std::move(property));
  return NS_OK;
}

nsresult ParsePropfindHere(nsIInputStream* aBody, std::vector<WantedProperty>& aWanted,
                           PropfindAsk& aAsk) {
  aWanted.clear();
  aAsk = PropfindAsk::Named;
  nsCOMPtr<nsIDOMElement> root;
  nsresult rv = ParseDavRoot(aBody, u"propfind"_ns, getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  // Drops the names gathered so far, records the kind of request and stops the walk that called
  // it.
  auto every = [&](PropfindAsk aKind, bool& aGoOn) {
    aWanted.clear();
    aAsk = aKind;
    aGoOn = false;
    return NS_OK;
  };
  return ForEachChildElement(root, [&](nsIDOMNode* aChild, bool& aGoOn) {
    if (IsDav(aChild, "allprop")) return every(PropfindAsk::All, aGoOn);
    if (IsDav(aChild, "propname")) return every(PropfindAsk::Names, aGoOn);
    // Other elements are ignored rather than refused. Several "prop" elements add to the same
    // list.
    if (!IsDav(aChild, "prop")) return NS_OK;
    nsresult result = ForEachChildElement(aChild, [&](nsIDOMNode* aProperty, bool& aMore) {
      if (IsDav(aProperty, "allprop")) return every(PropfindAsk::All, aMore);
      return AddProperty(aProperty, false, aWanted);
    });
    // An "allprop" inside "prop" stops only the inner walk; the changed kind carries the stop
    // outward. For `<D:prop><D:getetag/><D:allprop/></D:prop>`, getetag is added, then cleared,
    // and the request ends as All with an empty list.
    aGoOn = aAsk == PropfindAsk::Named;
    return result;
  });
}

nsresult ParsePropertyUpdateHere(nsIInputStream* aBody, std::vector<WantedProperty>& aWanted) {
  aWanted.clear();
  nsCOMPtr<nsIDOMElement> root;
  nsresult rv = ParseDavRoot(aBody, u"propertyupdate"_ns, getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  // Properties from "set" and "remove" go into one list in document order, each marked with its
  // instruction. The visitors leave the stop flag unused, so only a failure ends these walks
  // early.
  return ForEachChildElement(root, [&](nsIDOMNode* aInstruction, bool&) {
    const bool remove = IsDav(aInstruction, "remove");
    if (!remove && !IsDav(aInstruction, "set")) return NS_OK;
    return ForEachChildElement(aInstruction, [&](nsIDOMNode* aProp, bool&) {
      // An update must name its properties, so "allprop" fails the body both here and inside
      // "prop".
      if (IsDav(aProp, "allprop")) return NS_ERROR_FAILURE;
      if (!IsDav(aProp, "prop")) return NS_OK;
      return ForEachChildElement(aProp, [&](nsIDOMNode* aProperty, bool&) {
        if (IsDav(aProperty, "allprop")) return NS_ERROR_FAILURE;
        return AddProperty(aProperty, remove, aWanted);
      });
    });
  });
}

}  // namespace

nsresult ParsePropfind(nsIInputStream* aBody, std::vector<WantedProperty>& aWanted,
                       PropfindAsk& aAsk) {
  nsCOMPtr<nsIInputStream> body;
  nsresult rv = ReadDavBody(aBody, getter_AddRefs(body));
  NS_ENSURE_SUCCESS(rv, rv);
  return CallOnMainThread([&] { return ParsePropfindHere(body, aWanted, aAsk); });
}

nsresult ParsePropertyUpdate(nsIInputStream* aBody, std::vector<WantedProperty>& aWanted) {
  nsCOMPtr<nsIInputStream> body;
  nsresult rv = ReadDavBody(aBody, getter_AddRefs(body));
  NS_ENSURE_SUCCESS(rv, rv);
  return CallOnMainThread([&] { return ParsePropertyUpdateHere(body, aWanted); });
}

}  // namespace vemto::httpengine

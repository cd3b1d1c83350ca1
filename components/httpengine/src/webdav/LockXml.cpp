/*
 * Reads the XML bodies of lock and transaction requests and writes the answer that describes a
 * lock. Each public function does its DOM work in a "Here" counterpart passed to CallOnMainThread;
 * the two parsers first take in the body through ReadDavBody on the caller's thread. Results
 * travel through the caller's references, which stay valid because that call waits for its end. A
 * failing parser may leave them partly filled, so they count only after a success code.
 */
#include "webdav/LockXml.h"

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIHttpdLockToken.h"
#include "vemto/XmlUtils.h"
#include "webdav/DavXml.h"
#include "webdav/MainThreadCall.h"

namespace vemto::httpengine {
namespace {

const nsLiteralString kDav(kDavNamespace);

nsresult LocalName(nsIDOMNode* aNode, nsAString& aName) { return aNode->GetLocalName(aName); }

// The name of the one element a "lockscope" or "locktype" holds.
nsresult ChoiceName(nsIDOMElement* aParent, nsAString& aName) {
  // Looks at the first child element alone: `<D:lockscope><D:exclusive/></D:lockscope>` gives
  // "exclusive", and later siblings are ignored. An empty parent is a malformed body
  // (NS_ERROR_FAILURE), while a choice from another namespace is merely an unsupported one
  // (NS_ERROR_NOT_IMPLEMENTED).
  nsCOMPtr<nsIDOMNode> choice;
  nsresult rv = GetFirstChildNodeByType(aParent, getter_AddRefs(choice), nsIDOMNode::ELEMENT_NODE);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(choice, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(InDav(choice), NS_ERROR_NOT_IMPLEMENTED);
  return LocalName(choice, aName);
}

nsresult ParseLockscope(nsIDOMElement* aElement, LockScope& aScope) {
  nsAutoString name;
  nsresult rv = ChoiceName(aElement, name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (name.EqualsLiteral("shared")) {
    aScope = LockScope::Shared;
  } else if (name.EqualsLiteral("exclusive")) {
    aScope = LockScope::Exclusive;
  } else if (name.EqualsLiteral("local")) {
    aScope = LockScope::Local;
  } else {
    // The scope keeps its former value here; the caller stops on the error and does not use it.
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  return NS_OK;
}

// Maps the type to two flags, transactional and committable: "write" gives false and true,
// "transaction" true and true, "upload" true and false. Each branch sets both, so a repeated
// "locktype" leaves nothing of the earlier one behind.
nsresult ParseLocktype(nsIDOMElement* aElement, LockRequest& aRequest) {
  nsAutoString name;
  nsresult rv = ChoiceName(aElement, name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (name.EqualsLiteral("write")) {
    aRequest.transactional = false;
    aRequest.committable = true;
  } else if (name.EqualsLiteral("transaction")) {
    aRequest.transactional = true;
    aRequest.committable = true;
  } else if (name.EqualsLiteral("upload")) {
    aRequest.transactional = true;
    aRequest.committable = false;
  } else {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  return NS_OK;
}

nsresult ParseOwner(nsIDOMElement* aElement, nsAString& aOwner) {
  nsCOMPtr<nsIDOMNode> child;
  nsresult rv = GetFirstChildNodeByType(aElement, getter_AddRefs(child), nsIDOMNode::ELEMENT_NODE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a child element the owner is plain text, as in `<D:owner>jo</D:owner>`. With one, only
  // the first is looked at, and it must be a "DAV:" href, whose text becomes the owner.
  if (!child) return GetElementTextValue(aElement, aOwner);
  nsAutoString name;
  NS_ENSURE_TRUE(InDav(child) && NS_SUCCEEDED(LocalName(child, name)) && name.EqualsLiteral("href"),
                 NS_ERROR_NOT_IMPLEMENTED);
  return GetNodeTextValue(child, aOwner);
}

nsresult ParseLockInfoHere(nsIInputStream* aBody, LockRequest& aRequest, nsAString& aOwner) {
  nsCOMPtr<nsIDOMElement> root;
  nsresult rv = ParseDavRoot(aBody, u"lockinfo"_ns, getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  bool hasScope = false;
  // Cleared so that an owner left in the caller's string cannot satisfy the check at the end.
  aOwner.Truncate();
  nsCOMPtr<nsIDOMNode> node;
  rv = GetFirstChildNodeByType(root, getter_AddRefs(node), nsIDOMNode::ELEMENT_NODE);
  // The elements may come in any order. A "DAV:" element with an unknown name is skipped, but one
  // from another namespace fails the whole body. Without a "locktype" the request keeps the flags
  // it came in with, which in a fresh LockRequest mean a write lock.
  while (NS_SUCCEEDED(rv) && node) {
    NS_ENSURE_TRUE(InDav(node), NS_ERROR_FAILURE);
    nsCOMPtr<nsIDOMElement> element = do_QueryInterface(node);
    NS_ENSURE_TRUE(element, NS_ERROR_FAILURE);
    nsAutoString name;
    rv = LocalName(node, name);
    NS_ENSURE_SUCCESS(rv, rv);
    // A later element of the same name replaces an earlier one.
    if (name.EqualsLiteral("lockscope")) {
      rv = ParseLockscope(element, aRequest.scope);
      hasScope = true;
    } else if (name.EqualsLiteral("locktype")) {
      rv = ParseLocktype(element, aRequest);
    } else if (name.EqualsLiteral("owner")) {
      rv = ParseOwner(element, aOwner);
    }
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIDOMNode> next;
    rv = GetNextNodeByType(node, getter_AddRefs(next), nsIDOMNode::ELEMENT_NODE);
    node = std::move(next);
  }
  // The loop also ends when fetching the next element fails; this tells that apart from reaching
  // the last one.
  NS_ENSURE_SUCCESS(rv, rv);
  // The scope needs its own flag because LockRequest already starts as Exclusive, so its value
  // cannot show whether the body named one.
  NS_ENSURE_TRUE(hasScope && !aOwner.IsEmpty(), NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ParseTransactionInfoHere(nsIInputStream* aBody, bool& aCommit) {
  // Set before parsing, so a body that fails to parse never reads as a commit.
  aCommit = false;
  nsCOMPtr<nsIDOMElement> root;
  nsresult rv = ParseDavRoot(aBody, u"transactioninfo"_ns, getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMElement> status;
  rv = GetFirstChildElementByName(root, getter_AddRefs(status), kDav, u"transactionstatus"_ns);
  // Each "transactionstatus" is tried until one holds a "commit"; the first hit decides and the
  // rest are not read.
  while (NS_SUCCEEDED(rv) && status) {
    nsCOMPtr<nsIDOMElement> commit;
    rv = GetFirstChildElementByName(status, getter_AddRefs(commit), kDav, u"commit"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
    if (commit) {
      aCommit = true;
      return NS_OK;
    }
    nsCOMPtr<nsIDOMElement> next;
    rv = GetNextElementByName(status, getter_AddRefs(next), kDav, u"transactionstatus"_ns);
    status = std::move(next);
  }
  // NS_OK here means that no status held a "commit", and the flag is still false; otherwise it is
  // the failure that ended the search.
  return rv;
}

nsresult SerializeLockDiscoveryHere(nsIHttpdLockToken* aLock, nsIInputStream** aStream,
                                    uint32_t* aLength) {
  nsCOMPtr<nsIDOMDocument> document;
  nsresult rv = CreateXMLDocument(getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMElement> prop, discovery;
  // The document itself is the parent, which makes "D:prop" the root element.
  rv = CreateAndAddElementNS(document, document, kDav, u"D:prop"_ns, getter_AddRefs(prop));
  NS_ENSURE_SUCCESS(rv, rv);
  rv =
      CreateAndAddElementNS(document, prop, kDav, u"D:lockdiscovery"_ns, getter_AddRefs(discovery));
  NS_ENSURE_SUCCESS(rv, rv);
  // The lock writes its own description into the still empty element, so this has to come before
  // the document is serialized.
  rv = aLock->AddToLockDiscovery(document, discovery);
  NS_ENSURE_SUCCESS(rv, rv);
  return SerializeAndGetStream(document, aLength, aStream);
}

}  // namespace

nsresult ParseLockInfo(nsIInputStream* aBody, LockRequest& aRequest, nsAString& aOwner) {
  nsCOMPtr<nsIInputStream> body;
  nsresult rv = ReadDavBody(aBody, getter_AddRefs(body));
  NS_ENSURE_SUCCESS(rv, rv);
  return CallOnMainThread([&] { return ParseLockInfoHere(body, aRequest, aOwner); });
}

nsresult ParseTransactionInfo(nsIInputStream* aBody, bool& aCommit) {
  nsCOMPtr<nsIInputStream> body;
  nsresult rv = ReadDavBody(aBody, getter_AddRefs(body));
  NS_ENSURE_SUCCESS(rv, rv);
  return CallOnMainThread([&] { return ParseTransactionInfoHere(body, aCommit); });
}

nsresult SerializeLockDiscovery(nsIHttpdLockToken* aLock, nsIInputStream** aStream,
                                uint32_t* aLength) {
  // Checked before any dispatch, since the main-thread part calls the lock without testing it.
  NS_ENSURE_ARG_POINTER(aLock);
  return CallOnMainThread([&] { return SerializeLockDiscoveryHere(aLock, aStream, aLength); });
}

}  // namespace vemto::httpengine

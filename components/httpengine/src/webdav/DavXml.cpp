/*
 * Turns a WebDAV request body into a checked root element in two steps. ReadDavBody comes first,
 * on a worker, and swaps the client's stream for one over memory. ParseDavRoot then parses that on
 * the main thread and refuses a document with a doctype or the wrong root.
 */
#include "webdav/DavXml.h"

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsStreamUtils.h"
#include "vemto/XmlUtils.h"
#include "webdav/XmlBudget.h"

namespace vemto::httpengine {

bool InDav(nsIDOMNode* aNode) {
  nsAutoString ns;
  return NS_SUCCEEDED(aNode->GetNamespaceURI(ns)) && ns.EqualsLiteral("DAV:");
}

nsresult ParseDavRoot(nsIInputStream* aBody, const nsAString& aRootName, nsIDOMElement** aRoot) {
  NS_ENSURE_ARG_POINTER(aBody);
  static const nsCID kDomParserCID = NS_DOMPARSER_CID;
  nsresult rv;
  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(kDomParserCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMDocument> document;
  rv = parser->ParseFromStream(aBody, "UTF-8", -1, "application/xml", getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMNode> doctype;
  rv = GetFirstChildNodeByType(document, getter_AddRefs(doctype), nsIDOMNode::DOCUMENT_TYPE_NODE);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(!doctype, NS_ERROR_FAILURE);
  nsCOMPtr<nsIDOMElement> root;
  rv = document->GetDocumentElement(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  // The parser may report malformed XML as a document with a parsererror root instead of failing;
  // that root is not in "DAV:", so it is refused here too.
  NS_ENSURE_TRUE(root && InDav(root), NS_ERROR_FAILURE);
  nsAutoString name;
  rv = root->GetLocalName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Local names are compared, so the prefix the client chose does not matter.
  NS_ENSURE_TRUE(name.Equals(aRootName), NS_ERROR_FAILURE);
  // aRoot is written only here, so a failed call leaves it as it was.
  root.forget(aRoot);
  return NS_OK;
}

nsresult ReadDavBody(nsIInputStream* aBody, nsIInputStream** aCopy) {
  NS_ENSURE_ARG_POINTER(aBody);
  nsAutoCString text;
  nsresult rv = NS_ReadInputStreamToString(aBody, text, UINT32_MAX);
  NS_ENSURE_SUCCESS(rv, rv);
  // Judged here on the worker, so that a body too rich in markup never
  // reaches the parser on the main thread.
  if (!XmlWithinBudget(std::string_view(text.BeginReading(), text.Length())))
    return NS_ERROR_FAILURE;
  return NS_NewCStringInputStream(aCopy, text);
}

}  // namespace vemto::httpengine

// Outside bytes as an XML document: parsing fails cleanly or gives a
// document that can be walked and serialised, within the parser's limits.
#include "FuzzEnvironment.h"
#include "FuzzXml.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMNode.h"
#include "nsIDOMParser.h"
#include "nsIDOMSerializer.h"
#include "nsIInputStream.h"
#include "nsStreamUtils.h"
#include "nsString.h"

namespace {

// Reads every node's name and value, as a consumer walking the tree would.
void Walk(nsIDOMNode* node, int depth) {
  FuzzCheck(depth <= 300, "the tree is no deeper than the parser allows");
  nsAutoString name, value;
  node->GetNodeName(name);
  node->GetNodeValue(value);
  nsCOMPtr<nsIDOMNode> child;
  node->GetFirstChild(getter_AddRefs(child));
  while (child) {
    Walk(child, depth + 1);
    nsCOMPtr<nsIDOMNode> next;
    child->GetNextSibling(getter_AddRefs(next));
    child = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  static nsCOMPtr<nsIDOMParser> parser = do_CreateInstance("@mozilla.org/xmlextras/domparser;1");
  static nsCOMPtr<nsIDOMSerializer> serializer =
      do_CreateInstance("@mozilla.org/xmlextras/xmlserializer;1");
  FuzzCheck(parser && serializer, "the parser and serializer exist");
  nsCOMPtr<nsIDOMDocument> document = ParseFuzzXml(parser, data, size);
  if (!document) return 0;
  Walk(document, 0);
  nsAutoString text;
  FuzzCheck(NS_SUCCEEDED(serializer->SerializeToString(document, text)),
            "a parsed document serialises");
  return 0;
}

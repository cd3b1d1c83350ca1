// "@mozilla.org/xmlextras/xmlserializer;1": nodes back into XML text.
#include <algorithm>
#include <string>

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsIDOMSerializer.h"
#include "nsIOutputStream.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "services/DomNode.h"
#include "services/DomWriter.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::dom {
namespace {

constexpr nsCID kDomSerializerCID = NS_XMLSERIALIZER_CID;

// Resolves the interface pointer to the DomNode behind it and has WriteNode append that node's XML
// to out as UTF-8. If WriteNode fails midway, out can hold a partial document, so both callers
// return before using it.
nsresult Serialize(nsIDOMNode* root, std::string& out) {
  RefPtr<DomNode> node = DomNode::From(root);
  if (!node) return NS_ERROR_INVALID_ARG;
  return WriteNode(node->Node(), out);
}

class DomSerializer final : public nsIDOMSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMSERIALIZER

 private:
  ~DomSerializer() = default;
};

NS_IMPL_ISUPPORTS(DomSerializer, nsIDOMSerializer)

NS_IMETHODIMP DomSerializer::SerializeToString(nsIDOMNode* aRoot, nsAString& aResult) {
  std::string out;
  nsresult rv = Serialize(aRoot, out);
  if (NS_FAILED(rv)) return rv;
  CopyUTF8toUTF16(nsDependentCString(out.c_str(), out.size()), aResult);
  return NS_OK;
}

NS_IMETHODIMP DomSerializer::SerializeToStream(nsIDOMNode* aRoot, nsIOutputStream* aStream,
                                               const nsACString& aCharset) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  nsAutoCString charset(aCharset);
  charset.ToLowerCase();
  // The writer produces nothing but UTF-8, so an empty charset means UTF-8 and "UTF-8" or "Utf8"
  // pass after lowering. Others are refused before anything is written.
  if (!charset.IsEmpty() && !charset.EqualsLiteral("utf-8") && !charset.EqualsLiteral("utf8"))
    return NS_ERROR_INVALID_ARG;
  // The text is complete before the first write, so a failed serialization leaves the stream
  // untouched.
  std::string out;
  nsresult rv = Serialize(aRoot, out);
  if (NS_FAILED(rv)) return rv;
  size_t written = 0;
  while (written < out.size()) {
    // The cap of 1 MiB per call also makes the cast to 32 bits lossless.
    uint32_t chunk = uint32_t(std::min<size_t>(out.size() - written, 1u << 20));
    uint32_t put = 0;
    rv = aStream->Write(out.data() + written, chunk, &put);
    if (NS_FAILED(rv)) return rv;
    // A successful write that took nothing would repeat for ever; a short one merely advances the
    // offset.
    if (put == 0) return NS_BASE_STREAM_CLOSED;
    written += put;
  }
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kDomSerializerCID, NS_XMLSERIALIZER_CONTRACTID,
                    vemto::MakeEachTime<DomSerializer>);

}  // namespace vemto::dom

// "@mozilla.org/xmlextras/domparser;1": XML text into a document, over
// libxml2, with everything that reaches outside the text switched off.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsIDOMParser.h"
#include "nsIInputStream.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "services/DomDocumentHolder.h"
#include "services/DomNode.h"
#include "services/DomTree.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/DomDocumentFactory.h"
#include "vemto/ModuleFactories.h"

namespace vemto::dom {
namespace {

constexpr nsCID kDomParserCID = NS_DOMPARSER_CID;

constexpr size_t kMaxTextSize = 32 * 1024 * 1024;

// No DTD, entity or XInclude is ever fetched, whatever a document asks for:
// every external load is refused for the whole process.
xmlParserInputPtr RefuseExternalLoad(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalLoad);
  });
}

bool IsXmlContentType(const char* contentType) {
  if (!contentType) return false;
  std::string type(contentType);
  std::string::size_type semicolon = type.find(';');
  if (semicolon != std::string::npos) type.erase(semicolon);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return type == "application/xml" || type == "text/xml" || type == "application/xhtml+xml" ||
         (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0);
}

// Parses UTF-8 (or the given charset) into a document object.
nsresult ParseText(const std::string& text, const char* charset, nsIDOMDocument** result) {
  *result = nullptr;
  if (text.size() > kMaxTextSize) return NS_ERROR_FILE_TOO_BIG;
  InitLibxml();
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return NS_ERROR_OUT_OF_MEMORY;
  // No XML_PARSE_NOENT (entities stay references, so external ones are never
  // loaded), no DTDLOAD, no network, no XML_PARSE_HUGE (which would lift the
  // 256-level depth limit and the entity amplification checks); errors are
  // returned, not printed.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(context, text.data(), int(text.size()), nullptr,
                                    charset && *charset ? charset : nullptr, options);
  // A namespace error (an undeclared prefix) leaves a document behind;
  // for a namespace-aware parser it is malformed all the same.
  bool wellFormed = doc && context->wellFormed && context->nsWellFormed;
  xmlFreeParserCtxt(context);
  if (!wellFormed || !xmlDocGetRootElement(doc)) {
    if (doc) xmlFreeDoc(doc);
    return NS_ERROR_FAILURE;
  }
  RefPtr<DomDocumentHolder> holder = new DomDocumentHolder(doc);
  return DomNode::WrapAs(holder.get(), reinterpret_cast<xmlNodePtr>(doc), result);
}

class DomParser final : public nsIDOMParser {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMPARSER

 private:
  ~DomParser() = default;
};

NS_IMPL_ISUPPORTS(DomParser, nsIDOMParser)

NS_IMETHODIMP DomParser::ParseFromString(const char16_t* aStr, const char* aContentType,
                                         nsIDOMDocument** aResult) {
  if (!aStr || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!IsXmlContentType(aContentType)) return NS_ERROR_NOT_IMPLEMENTED;
  // The text is already characters: any encoding it declares is moot.
  return ParseText(ToUtf8(nsDependentString(aStr)), "UTF-8", aResult);
}

NS_IMETHODIMP DomParser::ParseFromStream(nsIInputStream* aStream, const char* aCharset,
                                         int32_t aContentLength, const char* aContentType,
                                         nsIDOMDocument** aResult) {
  if (!aStream || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!IsXmlContentType(aContentType)) return NS_ERROR_NOT_IMPLEMENTED;
  std::string text;
  const bool toEnd = aContentLength < 0;
  size_t wanted = toEnd ? kMaxTextSize + 1 : size_t(aContentLength);
  if (wanted > kMaxTextSize) wanted = kMaxTextSize + 1;  // reading one past tells "too big"
  char buffer[16384];
  while (text.size() < wanted) {
    uint32_t got = 0;
    nsresult rv =
        aStream->Read(buffer, uint32_t(std::min(sizeof buffer, wanted - text.size())), &got);
    if (rv == NS_BASE_STREAM_CLOSED) break;
    if (NS_FAILED(rv)) return rv;
    if (got == 0) break;
    text.append(buffer, got);
  }
  if (text.size() > kMaxTextSize) return NS_ERROR_FILE_TOO_BIG;
  return ParseText(text, aCharset, aResult);
}

}  // namespace

nsresult NewXMLDocument(nsIDOMDocument** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  InitLibxml();
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc) return NS_ERROR_OUT_OF_MEMORY;
  RefPtr<DomDocumentHolder> holder = new DomDocumentHolder(doc);
  return DomNode::WrapAs(holder.get(), reinterpret_cast<xmlNodePtr>(doc), result);
}

VEMTO_BUILTIN_CLASS(kDomParserCID, NS_DOMPARSER_CONTRACTID, vemto::MakeEachTime<DomParser>);

}  // namespace vemto::dom

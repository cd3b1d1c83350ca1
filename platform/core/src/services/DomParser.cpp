// "@mozilla.org/xmlextras/domparser;1": XML text into a document, over
// libxml2, with everything that reaches outside the text switched off.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>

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

// Without entity substitution libxml2 keeps each "&" of an attribute value as
// "&#38;" in the raw value that becomes a namespace name: undone here, so
// that the name is the one the text declares.
void DecodeNamespaceNames(xmlNodePtr node) {
  constexpr std::string_view kAmpersand = "&#38;";
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
      if (!ns->href || !xmlStrstr(ns->href, BAD_CAST "&#38;")) continue;
      const std::string_view raw(reinterpret_cast<const char*>(ns->href));
      std::string href;
      for (size_t at = 0; at < raw.size();) {
        const bool ampersand = raw.compare(at, kAmpersand.size(), kAmpersand) == 0;
        href.push_back(raw[at]);
        at += ampersand ? kAmpersand.size() : 1;
      }
      xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = xmlStrdup(BAD_CAST href.c_str());
    }
    // The parser's depth limit bounds the recursion.
    DecodeNamespaceNames(node->children);
  }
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
  DecodeNamespaceNames(doc->children);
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

// The IO service: finds protocol handlers by scheme, makes URIs through them,
// and answers the escaping utilities of nsINetUtil.
#include "net/Escape.h"
#include "net/IOServiceDefaultHandler.h"
#include "net/StringView.h"
#include "net/URIParser.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIChannel.h"
#include "nsIFileProtocolHandler.h"
#include "nsIIOService.h"
#include "nsINetUtil.h"
#include "nsIProtocolHandler.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/HeaderParameters.h"
#include "vemto/ModuleFactories.h"

namespace vemto::net {

// GetProtocolHandler is the centre of this class: the URI and channel methods find a scheme, get
// its handler there and leave the real work to the handler. The object keeps no state between
// calls, so it needs no lock.
class IOService final : public nsIIOService, public nsINetUtil {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIIOSERVICE
  NS_DECL_NSINETUTIL

 private:
  ~IOService() = default;
};

NS_IMPL_ISUPPORTS(IOService, nsIIOService, nsINetUtil)

NS_IMETHODIMP IOService::GetProtocolHandler(const char* aScheme, nsIProtocolHandler** _retval) {
  if (!aScheme || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // Checked before it becomes part of a contract ID.
  if (!IsValidScheme(aScheme)) return NS_ERROR_UNKNOWN_PROTOCOL;
  // Schemes compare without regard to case, but contract IDs are exact strings; "HTTP" and "http"
  // must lead to the same handler.
  const std::string scheme = ToLowerASCII(aScheme);
  const std::string contract = NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX + scheme;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProtocolHandler> handler = do_GetService(contract.c_str(), &rv);
  // A registered handler that fails to start is reported, not replaced: a
  // stand-in would make URIs of the scheme without its rules.
  if (rv == NS_ERROR_FACTORY_NOT_REGISTERED) {
    // Made afresh for each call and not registered, so two calls for such a scheme return
    // different objects.
    handler = new DefaultProtocolHandler(scheme);
  } else if (NS_FAILED(rv)) {
    return rv;
  } else if (!handler) {
    // Covers a lookup that reports success yet yields no object; callers use the handler without a
    // null check.
    return NS_ERROR_UNEXPECTED;
  }
  handler.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP IOService::NewURI(const nsACString& aSpec, const char* aOriginCharset,
                                nsIURI* aBaseURI, nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // The cleaned copy serves only to find the scheme. The handler receives the original aSpec and
  // does its own cleaning.
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aSpec), cleaned); NS_FAILED(rv)) return rv;
  std::string scheme;
  if (!ExtractScheme(cleaned, scheme)) {
    // A relative spec is the base's scheme's business.
    if (!aBaseURI) return NS_ERROR_MALFORMED_URI;
    nsAutoCString baseScheme;
    if (nsresult rv = aBaseURI->GetScheme(baseScheme); NS_FAILED(rv)) return rv;
    scheme.assign(baseScheme.get(), baseScheme.Length());
  }
  nsCOMPtr<nsIProtocolHandler> handler;
  if (nsresult rv = GetProtocolHandler(scheme.c_str(), getter_AddRefs(handler)); NS_FAILED(rv))
    return rv;
  return handler->NewURI(aSpec, aOriginCharset, aBaseURI, _retval);
}

NS_IMETHODIMP IOService::NewFileURI(nsIFile* aFile, nsIURI** _retval) {
  if (!aFile || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  nsCOMPtr<nsIProtocolHandler> handler;
  if (nsresult rv = GetProtocolHandler("file", getter_AddRefs(handler)); NS_FAILED(rv)) return rv;
  // The lookup returns the general interface. If no "file" handler were registered, it would be a
  // DefaultProtocolHandler, which does not implement nsIFileProtocolHandler, and the call would
  // end with NS_ERROR_UNEXPECTED.
  nsCOMPtr<nsIFileProtocolHandler> fileHandler = do_QueryInterface(handler);
  if (!fileHandler) return NS_ERROR_UNEXPECTED;
  return fileHandler->NewFileURI(aFile, _retval);
}

// Chooses the handler by the scheme the URI reports. For a scheme served by DefaultProtocolHandler
// a valid URI still ends in NS_ERROR_UNKNOWN_PROTOCOL, because that handler opens no channels.
NS_IMETHODIMP IOService::NewChannelFromURI(nsIURI* aURI, nsIChannel** _retval) {
  if (!aURI || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  nsAutoCString scheme;
  if (nsresult rv = aURI->GetScheme(scheme); NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProtocolHandler> handler;
  if (nsresult rv = GetProtocolHandler(scheme.get(), getter_AddRefs(handler)); NS_FAILED(rv))
    return rv;
  return handler->NewChannel(aURI, _retval);
}

NS_IMETHODIMP IOService::NewChannel(const nsACString& aSpec, const char* aOriginCharset,
                                    nsIURI* aBaseURI, nsIChannel** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  nsCOMPtr<nsIURI> uri;
  // The URI is made first, so a bad spec is reported with NewURI's error and no channel is
  // attempted.
  if (nsresult rv = NewURI(aSpec, aOriginCharset, aBaseURI, getter_AddRefs(uri)); NS_FAILED(rv))
    return rv;
  return NewChannelFromURI(uri, _retval);
}

NS_IMETHODIMP IOService::GetOffline(bool* aOffline) {
  if (!aOffline) return NS_ERROR_NULL_POINTER;
  *aOffline = false;
  return NS_OK;
}

NS_IMETHODIMP IOService::EscapeString(const nsACString& aStr, uint32_t aEscapeType,
                                      nsACString& _retval) {
  // A mask that EscapeForMask does not know gives nullopt, which becomes an error here; _retval is
  // then left unassigned.
  std::optional<std::string> escaped = EscapeForMask(View(aStr), aEscapeType);
  if (!escaped) return NS_ERROR_INVALID_ARG;
  Assign(_retval, *escaped);
  return NS_OK;
}

NS_IMETHODIMP IOService::EscapeURL(const nsACString& aStr, uint32_t aFlags, nsACString& _retval) {
  Assign(_retval, EscapeURLParts(View(aStr), aFlags));
  return NS_OK;
}

NS_IMETHODIMP IOService::UnescapeString(const nsACString& aStr, uint32_t aFlags,
                                        nsACString& _retval) {
  Assign(_retval, Unescape(View(aStr), aFlags));
  return NS_OK;
}

// Splits a content type header: `Text/HTML; Charset="UTF-8"` returns "text/html", sets aHadCharset
// to true and aCharset to "UTF-8". The type is lowered, the charset keeps its case.
NS_IMETHODIMP IOService::ParseContentType(const nsACString& aTypeHeader, nsACString& aCharset,
                                          bool* aHadCharset, nsACString& _retval) {
  if (!aHadCharset) return NS_ERROR_NULL_POINTER;
  const std::optional<HeaderValue> parsed = ParseHeaderParameters(View(aTypeHeader));
  // Refuses a header with any malformed parameter, such as "text/html; charset", and one without a
  // type, such as "; charset=utf-8". No output has been written by then.
  if (!parsed || parsed->first.empty()) return NS_ERROR_ILLEGAL_VALUE;
  Assign(_retval, ToLowerASCII(parsed->first));
  const std::string* charset = FindParameter(*parsed, "charset");
  *aHadCharset = charset != nullptr;
  if (charset) {
    Assign(aCharset, *charset);
  } else {
    // Cleared so that a charset left in the caller's string from an earlier call is not taken for
    // this header's.
    aCharset.Truncate();
  }
  return NS_OK;
}

namespace {

constexpr nsCID kIOServiceCID = NS_IOSERVICE_CID;

}  // namespace

// Both contract IDs share one class ID and one factory, because the same class implements the two
// interfaces.
VEMTO_BUILTIN_CLASS(kIOServiceCID, NS_IOSERVICE_CONTRACTID, vemto::MakeEachTime<IOService>);
VEMTO_BUILTIN_CLASS(kIOServiceCID, "@mozilla.org/network/util;1", vemto::MakeEachTime<IOService>);

}  // namespace vemto::net

/*
 * Builds URIs for one scheme when no handler is registered for it, and refuses to open channels.
 * NewURI first decides whether the spec is absolute, then whether it is hierarchical, and makes a
 * StandardURL or a SimpleURI accordingly. A small table of known schemes serves both that choice
 * and the default port. The scheme name is fixed at construction and is the object's only state.
 */
#include "net/IOServiceDefaultHandler.h"

#include "net/SimpleURI.h"
#include "net/StandardURL.h"
#include "net/URIParser.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIURL.h"
#include "nsString.h"

namespace vemto::net {

namespace {

struct KnownScheme {
  const char* name;
  int32_t defaultPort;
};

// Hierarchical even when a spec leaves out the "//", as in "http:g".
constexpr KnownScheme kHierarchicalSchemes[] = {
    {"http", 80}, {"https", 443}, {"ftp", 21}, {"ws", 80}, {"wss", 443},
};

// An exact comparison, so the scheme must already be in lower case; the IO service lowers it
// before constructing the handler. The pointer leads into the static table and stays valid.
const KnownScheme* FindKnown(const std::string& scheme) {
  for (const KnownScheme& known : kHierarchicalSchemes)
    if (scheme == known.name) return &known;
  return nullptr;
}

}  // namespace

NS_IMPL_ISUPPORTS(DefaultProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP DefaultProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.Assign(mScheme.data(), nsACString::size_type(mScheme.size()));
  return NS_OK;
}

NS_IMETHODIMP DefaultProtocolHandler::GetDefaultPort(int32_t* aDefaultPort) {
  if (!aDefaultPort) return NS_ERROR_NULL_POINTER;
  const KnownScheme* known = FindKnown(mScheme);
  *aDefaultPort = known ? known->defaultPort : -1;
  return NS_OK;
}

NS_IMETHODIMP DefaultProtocolHandler::NewURI(const nsACString& aSpec, const char* /*charset*/,
                                             nsIURI* aBaseURI, nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  std::string cleaned;
  if (nsresult rv = CleanSpecText({aSpec.BeginReading(), aSpec.Length()}, cleaned); NS_FAILED(rv))
    return rv;
  std::string scheme;
  const bool absolute = ExtractScheme(cleaned, scheme);
  // Null both for a missing base and for a base that is not an nsIURL; the two checks below tell
  // these cases apart.
  nsCOMPtr<nsIURL> hierarchicalBase = do_QueryInterface(aBaseURI);
  if (!absolute && !aBaseURI) return NS_ERROR_MALFORMED_URI;
  if (!absolute && !hierarchicalBase) {
    // Relative to an opaque URI: only what its own Resolve accepts.
    nsAutoCString resolved;
    if (nsresult rv = aBaseURI->Resolve(aSpec, resolved); NS_FAILED(rv)) return rv;
    // The resolved text is parsed without a base. Should it still lack a scheme, the nested call
    // fails with NS_ERROR_MALFORMED_URI, so the recursion goes no deeper than one level.
    return NewURI(resolved, nullptr, nullptr, _retval);
  }
  const bool hierarchical =
      !absolute || FindKnown(scheme) || cleaned.compare(scheme.size() + 1, 2, "//") == 0;
  if (hierarchical) {
    RefPtr<StandardURL> url = new StandardURL(false);
    if (nsresult rv = url->Init(aSpec, aBaseURI); NS_FAILED(rv)) return rv;
    url.forget(_retval);
    return NS_OK;
  }
  // Only absolute specs reach this point, so aBaseURI is not needed.
  RefPtr<SimpleURI> uri = new SimpleURI();
  if (nsresult rv = uri->Init(aSpec); NS_FAILED(rv)) return rv;
  uri.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP DefaultProtocolHandler::GetProtocolFlags(uint32_t* aFlags) {
  if (!aFlags) return NS_ERROR_NULL_POINTER;
  *aFlags = 0;
  return NS_OK;
}

// A scheme without a handler of its own makes URIs but has nothing to read.
NS_IMETHODIMP DefaultProtocolHandler::NewChannel2(nsIURI*, nsISupports*, nsIChannel** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  return NS_ERROR_UNKNOWN_PROTOCOL;
}

// Goes through NewChannel2, so it gives the same refusal and also sets the result to null.
NS_IMETHODIMP DefaultProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** _retval) {
  return NewChannel2(aURI, nullptr, _retval);
}

NS_IMETHODIMP DefaultProtocolHandler::AllowPort(int32_t, const char*, bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = false;
  return NS_OK;
}

}  // namespace vemto::net

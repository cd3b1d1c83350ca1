/*
 * Holds a URI as a scheme, a path and an optional reference, and rebuilds its text from those
 * fields whenever it is asked for. SetSpec cleans the text and cuts it at the scheme's ":" and at
 * the first "#" after it; SetPath and SetRef clean their input in the same way and replace only
 * their own pieces. The text getters, the comparisons and Resolve all draw on these fields, mostly
 * through Spec and SpecIgnoringRef. Input is cleaned or checked before a field is written, so a
 * call that fails leaves the URI as it was.
 */
#include "net/SimpleURI.h"

#include "net/Escape.h"
#include "net/SameUriText.h"
#include "net/StringView.h"
#include "net/URIParser.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsEscape.h"

namespace vemto::net {

NS_IMPL_ISUPPORTS(SimpleURI, nsIURI)

nsresult SimpleURI::Init(const nsACString& spec) { return SetSpec(spec); }

NS_IMETHODIMP SimpleURI::GetSpec(nsACString& aSpec) {
  Assign(aSpec, Spec());
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::SetSpec(const nsACString& aSpec) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aSpec), cleaned); NS_FAILED(rv)) return rv;
  std::string scheme;
  if (!ExtractScheme(cleaned, scheme)) return NS_ERROR_MALFORMED_URI;
  // With "about:blank#top" the scheme is "about", rest is "blank#top" and hash is 5, which gives
  // the path "blank" and the reference "top". The 1 added to the size skips the ":".
  std::string_view rest = std::string_view(cleaned).substr(scheme.size() + 1);
  const size_t hash = rest.find('#');
  mScheme = std::move(scheme);
  mPath = rest.substr(0, hash);
  // A trailing "#" counts as a reference, though an empty one, so "about:blank#" keeps its "#"
  // when Spec rebuilds it.
  mHasRef = hash != std::string_view::npos;
  mRef = mHasRef ? std::string(rest.substr(hash + 1)) : std::string();
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::GetPrePath(nsACString& aPrePath) {
  Assign(aPrePath, mScheme + ":");
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::GetScheme(nsACString& aScheme) {
  Assign(aScheme, mScheme);
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::SetScheme(const nsACString& aScheme) {
  if (!IsValidScheme(View(aScheme))) return NS_ERROR_MALFORMED_URI;
  // SchemeIs lowers the case of its argument only, so the stored scheme has to be in lower case
  // already.
  mScheme = ToLowerASCII(View(aScheme));
  return NS_OK;
}

// Such URIs have no authority.
NS_IMETHODIMP SimpleURI::GetUserPass(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::SetUserPass(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::GetUsername(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::SetUsername(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::GetPassword(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::SetPassword(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::GetHostPort(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::SetHostPort(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::GetHost(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::SetHost(const nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::GetPort(int32_t*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP SimpleURI::SetPort(int32_t) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP SimpleURI::GetPath(nsACString& aPath) {
  // The path includes the reference here, and SetPath reads it back in the same form.
  Assign(aPath, mHasRef ? mPath + "#" + mRef : mPath);
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::SetPath(const nsACString& aPath) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aPath), cleaned); NS_FAILED(rv)) return rv;
  const size_t hash = cleaned.find('#');
  mPath = cleaned.substr(0, hash);
  // A path without "#" also drops the reference the URI had before.
  mHasRef = hash != std::string::npos;
  mRef = mHasRef ? cleaned.substr(hash + 1) : std::string();
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::Equals(nsIURI* aOther, bool* _retval) {
  return SameUriText(aOther, &nsIURI::GetSpec, Spec(), _retval);
}

// A null aScheme is simply no match; only a null _retval is an error.
NS_IMETHODIMP SimpleURI::SchemeIs(const char* aScheme, bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = aScheme && ToLowerASCII(aScheme) == mScheme;
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::Clone(nsIURI** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  RefPtr<SimpleURI> copy = new SimpleURI();
  copy->mScheme = mScheme;
  copy->mPath = mPath;
  copy->mRef = mRef;
  copy->mHasRef = mHasRef;
  copy.forget(_retval);
  return NS_OK;
}

// Only references with their own scheme, or a lone "#ref", make sense
// against a URI without hierarchy.
NS_IMETHODIMP SimpleURI::Resolve(const nsACString& aRelativePath, nsACString& _retval) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aRelativePath), cleaned); NS_FAILED(rv)) return rv;
  std::string scheme;
  if (ExtractScheme(cleaned, scheme)) {
    Assign(_retval, cleaned);
    return NS_OK;
  }
  if (cleaned.empty()) {
    // An empty reference names this URI without its own reference: "about:blank#top" gives
    // "about:blank".
    Assign(_retval, SpecIgnoringRef());
    return NS_OK;
  }
  if (cleaned[0] == '#') {
    // The new reference replaces the old one: "#x" against "about:blank#top" gives
    // "about:blank#x".
    Assign(_retval, SpecIgnoringRef() + cleaned);
    return NS_OK;
  }
  return NS_ERROR_MALFORMED_URI;
}

NS_IMETHODIMP SimpleURI::GetAsciiSpec(nsACString& aAsciiSpec) {
  Assign(aAsciiSpec, EscapeURLParts(Spec(), esc_OnlyNonASCII));
  return NS_OK;
}

// Succeeds with an empty text, unlike GetHost, which fails.
NS_IMETHODIMP SimpleURI::GetAsciiHost(nsACString& aAsciiHost) {
  aAsciiHost.Truncate();
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::GetRef(nsACString& aRef) {
  Assign(aRef, mRef);
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::SetRef(const nsACString& aRef) {
  std::string cleaned;
  if (nsresult rv = CleanSpecText(View(aRef), cleaned); NS_FAILED(rv)) return rv;
  // Only one mark is removed, so "##a" stores "#a". An empty text or a lone "#" removes the
  // reference, whereas SetSpec would keep the bare mark.
  if (!cleaned.empty() && cleaned[0] == '#') cleaned.erase(0, 1);
  mHasRef = !cleaned.empty();
  mRef = std::move(cleaned);
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::EqualsExceptRef(nsIURI* aOther, bool* _retval) {
  return SameUriText(aOther, &nsIURI::GetSpecIgnoringRef, SpecIgnoringRef(), _retval);
}

NS_IMETHODIMP SimpleURI::GetSpecIgnoringRef(nsACString& aSpecIgnoringRef) {
  Assign(aSpecIgnoringRef, SpecIgnoringRef());
  return NS_OK;
}

NS_IMETHODIMP SimpleURI::GetHasRef(bool* aHasRef) {
  if (!aHasRef) return NS_ERROR_NULL_POINTER;
  *aHasRef = mHasRef;
  return NS_OK;
}

}  // namespace vemto::net

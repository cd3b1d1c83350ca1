// RFC 3986 on plain strings: splitting a reference into its five parts,
// resolving a relative reference against a base, removing dot segments.
// The URI classes build on these; nothing here allocates beyond the size of
// its input.
#ifndef VEMTO_CORE_URIPARSER_H
#define VEMTO_CORE_URIPARSER_H

#include <string>
#include <string_view>

#include "nscore.h"

namespace vemto::net {

// Longer texts are refused as malformed: a URI is not a way to move data.
constexpr size_t kMaxSpecLength = 8 * 1024 * 1024;

struct URIReference {
  std::string scheme;
  std::string authority;
  std::string path;
  std::string query;
  std::string fragment;
  bool hasScheme = false;
  bool hasAuthority = false;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Trims surrounding white space and refuses any other control character and
// texts longer than kMaxSpecLength (NS_ERROR_MALFORMED_URI).
nsresult CleanSpecText(std::string_view text, std::string& cleaned);

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsValidScheme(std::string_view scheme);

// The scheme of `spec` in lower case, or false when it has none.
bool ExtractScheme(std::string_view spec, std::string& scheme);

std::string ToLowerASCII(std::string_view text);

URIReference SplitReference(std::string_view text);

// Appendix 5.3: the parts put back together.
std::string Recompose(const URIReference& ref);

// Section 5.2.4. Segments "%2e" and "%2e%2e" (any case, or mixed with a
// literal dot) count as dot segments too, so that an encoded ".." cannot
// slip through. `climbedAboveRoot` is set when a ".." had nothing left to
// remove.
std::string RemoveDotSegments(std::string_view path, bool* climbedAboveRoot);

// Whether percent-decoding `escapedPath` gives a path without NUL bytes and
// without "." or ".." segments. A path already freed of dot segments can only
// fail through encoded slashes ("..%2f"), which would let a decoded path
// climb where the URL did not.
bool DecodesToPlainPath(std::string_view escapedPath);

// Section 5.2.2, strict: a reference with a scheme is taken as it is.
URIReference ResolveReference(const URIReference& base, const URIReference& ref,
                              bool* climbedAboveRoot);

}  // namespace vemto::net

#endif

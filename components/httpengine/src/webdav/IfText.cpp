/*
 * Fetches the text of a request's "If" condition from the header or, failing that, the query
 * string, and separately turns a resource tag from such a text into a decoded canonical path.
 */
#include "webdav/IfText.h"

#include "nsEscape.h"
#include "nsIHttpdHeader.h"
#include "parser/RequestPath.h"

namespace vemto::httpengine {

nsresult RequestIfText(nsIHttpdHeader* aHeader, nsACString& aText) {
  aText.Truncate();
  nsresult rv = aHeader->GetHeader("if"_ns, aText);
  if (NS_FAILED(rv) || !aText.IsEmpty()) return rv;

  nsAutoCString query;
  rv = aHeader->GetCQuery(query);
  if (NS_FAILED(rv)) return rv;
  // Only a parameter named "if" counts, not one whose name ends in it
  // ("gif=", "motif=").
  std::string_view rest(query.BeginReading(), query.Length());
  // The first matching parameter decides, even with an empty value: "a=1&if=x&if=y" gives "x". It
  // is unescaped after the split, so an encoded "&" stays in the value.
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    std::string_view parameter = rest.substr(0, end);
    if (parameter.substr(0, 3) == "if=") {
      aText.Assign(parameter.data() + 3, parameter.size() - 3);
      NS_UnescapeURL(aText);
      return NS_OK;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return NS_OK;
}

nsresult ResourceTagPath(std::string_view aTag, nsAString& aPath) {
  std::string_view path = aTag;
  const size_t scheme = aTag.find("://");
  if (scheme != std::string_view::npos) {
    const size_t slash = aTag.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : aTag.substr(slash);
  } else if (aTag.empty() || aTag.front() != '/') {
    return NS_ERROR_FAILURE;
  }
  path = path.substr(0, path.find_first_of("?#"));
  nsAutoCString normalised;
  nsresult rv = CanonicalRequestPath(path, normalised, aPath);
  return NS_FAILED(rv) ? NS_ERROR_FAILURE : NS_OK;
}

}  // namespace vemto::httpengine

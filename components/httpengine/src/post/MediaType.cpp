/*
 * Narrows a view over the caller's string to the bare media type, then copies only that part,
 * lower-cased.
 */
#include "post/MediaType.h"

#include <string_view>

namespace vemto::httpengine {

nsCString NormalizedMediaType(const nsACString& aContentType) {
  std::string_view type(aContentType.BeginReading(), aContentType.Length());
  type = type.substr(0, type.find(';'));
  constexpr std::string_view kBlanks = " \t";
  const size_t first = type.find_first_not_of(kBlanks);
  // Blank input such as " ;x" ends here, so find_last_not_of below always finds a character.
  if (first == std::string_view::npos) return nsCString();
  type = type.substr(first, type.find_last_not_of(kBlanks) - first + 1);
  nsCString result;
  result.SetLength(type.size());
  char* out = result.BeginWriting();
  // Changes ASCII letters only, whatever the locale.
  for (char c : type) *out++ = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return result;
}

}  // namespace vemto::httpengine

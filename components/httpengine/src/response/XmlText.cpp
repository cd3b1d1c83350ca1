#include "response/XmlText.h"

#include <string_view>

namespace vemto::httpengine {

void AppendEscapedXml(nsACString& aOut, const nsACString& aText) {
  const std::string_view text(aText.BeginReading(), aText.Length());
  // Runs without a character to replace go in whole: a listing escapes
  // thousands of names and values.
  size_t start = 0;
  while (start < text.size()) {
    const size_t special = text.find_first_of("&<>\"", start);
    const size_t end = special == std::string_view::npos ? text.size() : special;
    aOut.Append(text.data() + start, uint32_t(end - start));
    if (end == text.size()) break;
    switch (text[end]) {
      case '&':
        aOut.AppendLiteral("&amp;");
        break;
      case '<':
        aOut.AppendLiteral("&lt;");
        break;
      case '>':
        aOut.AppendLiteral("&gt;");
        break;
      default:
        aOut.AppendLiteral("&quot;");
    }
    start = end + 1;
  }
}

}  // namespace vemto::httpengine

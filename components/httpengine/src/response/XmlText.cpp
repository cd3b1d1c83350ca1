#include "response/XmlText.h"

#include <string_view>

namespace vemto::httpengine {

void AppendEscapedXml(nsACString& aOut, const nsACString& aText) {
  for (const char c : std::string_view(aText.BeginReading(), aText.Length())) {
    switch (c) {
      case '&':
        aOut.Append("&amp;");
        break;
      case '<':
        aOut.Append("&lt;");
        break;
      case '>':
        aOut.Append("&gt;");
        break;
      case '"':
        aOut.Append("&quot;");
        break;
      default:
        aOut.Append(c);
    }
  }
}

}  // namespace vemto::httpengine

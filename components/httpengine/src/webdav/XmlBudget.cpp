#include "webdav/XmlBudget.h"

namespace vemto::httpengine {

namespace {

// Where the markup that starts at `at` ('<' followed by these) ends, or
// npos when it runs to the end of the text.
size_t SkipPast(std::string_view aText, size_t aAt, std::string_view aEnd) {
  const size_t end = aText.find(aEnd, aAt);
  return end == std::string_view::npos ? end : end + aEnd.size();
}

bool StartsAt(std::string_view aText, size_t aAt, std::string_view aWhat) {
  return aText.compare(aAt, aWhat.size(), aWhat) == 0;
}

}  // namespace

bool XmlWithinBudget(std::string_view aText) {
  size_t nodes = 0;
  size_t at = 0;
  while (at < aText.size()) {
    if (++nodes > kXmlNodesInAll) return false;
    if (aText[at] != '<') {
      // A text run, up to the next markup.
      at = aText.find('<', at);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (StartsAt(aText, at, "<!--")) {
      at = SkipPast(aText, at + 4, "-->");
    } else if (StartsAt(aText, at, "<![CDATA[")) {
      at = SkipPast(aText, at + 9, "]]>");
    } else if (StartsAt(aText, at, "<?")) {
      at = SkipPast(aText, at + 2, "?>");
    } else {
      // A tag: every '=' outside a quoted value names one attribute.
      size_t attributes = 0;
      char quote = 0;
      for (++at; at < aText.size(); ++at) {
        const char c = aText[at];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > kXmlAttributesPerElement) return false;
        } else if (c == '>') {
          ++at;
          break;
        }
      }
    }
    if (at == std::string_view::npos) break;
  }
  return true;
}

}  // namespace vemto::httpengine

#include "io/file/ReservedNames.h"

#include <string_view>

#include "io/file/nsWebserverFileIOEntry.h"

namespace vemto::webserver {

namespace {

// The partial suffix is kept as bytes beside the entry that uses it.
bool EndsWith(std::u16string_view aElement, std::string_view aSuffix) {
  if (aElement.size() < aSuffix.size()) return false;
  const size_t start = aElement.size() - aSuffix.size();
  for (size_t i = 0; i < aSuffix.size(); ++i) {
    if (aElement[start + i] != char16_t(uint8_t(aSuffix[i]))) return false;
  }
  return true;
}

}  // namespace

bool HoldsReservedName(const nsAString& aPath) {
  // Asked for every request: the path is walked in place.
  const std::u16string_view path(aPath.BeginReading(), aPath.Length());
  const std::u16string_view marker(kDeletionMarkerSuffix);
  const std::string_view partial(nsWebserverFileIOEntry::kPartialSuffix);
  size_t start = 0;
  while (true) {
    const size_t slash = path.find(u'/', start);
    const size_t end = slash == std::u16string_view::npos ? path.size() : slash;
    const std::u16string_view element = path.substr(start, end - start);
    if (element.ends_with(marker) || EndsWith(element, partial)) return true;
    if (slash == std::u16string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace vemto::webserver

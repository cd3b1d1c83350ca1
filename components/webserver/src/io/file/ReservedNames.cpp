#include "io/file/ReservedNames.h"

#include "io/file/nsWebserverFileIOEntry.h"

namespace vemto::webserver {

bool HoldsReservedName(const nsAString& aPath) {
  const nsDependentString marker(kDeletionMarkerSuffix);
  const NS_ConvertASCIItoUTF16 partial(nsWebserverFileIOEntry::kPartialSuffix);
  const nsString path(aPath);
  uint32_t start = 0;
  while (start <= path.Length()) {
    const int32_t slash = path.FindChar(u'/', int32_t(start));
    const uint32_t end = slash < 0 ? path.Length() : uint32_t(slash);
    const nsDependentSubstring element = Substring(path, start, end - start);
    if (StringEndsWith(element, marker) || StringEndsWith(element, partial)) return true;
    if (slash < 0) break;
    start = end + 1;
  }
  return false;
}

}  // namespace vemto::webserver

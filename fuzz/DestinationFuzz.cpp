// Outside bytes as the Destination of COPY or MOVE: every input ends with a
// status or a path, and a path is always one below the root with no NUL,
// backslash or dot segment in it.
#include <string>
#include <string_view>

#include "FuzzEnvironment.h"
#include "nsString.h"
#include "webdav/Destination.h"

namespace {

bool HasDotSegment(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = path.size();
    const std::u16string_view segment = path.substr(start, slash - start);
    if (segment == u"." || segment == u"..") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  nsAutoString path;
  const uint16_t status = vemto::httpengine::ParseDestination({header, "h:8080", false}, path);
  if (status) {
    FuzzCheck(status == 400 || status == 502, "a refused Destination answers 400 or 502");
    FuzzCheck(path.IsEmpty(), "a refused Destination gives no path");
    return 0;
  }
  const std::u16string_view view(path.BeginReading(), path.Length());
  FuzzCheck(!view.empty() && view.front() == u'/', "a Destination path begins at the root");
  FuzzCheck(view.find(u'\0') == std::u16string_view::npos, "no NUL in a Destination path");
  FuzzCheck(view.find(u'\\') == std::u16string_view::npos, "no backslash in a Destination path");
  FuzzCheck(!HasDotSegment(view), "no dot segment in a Destination path");
  return 0;
}

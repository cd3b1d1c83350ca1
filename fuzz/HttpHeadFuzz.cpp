// Outside bytes as a request head, read as a request and as a part's header
// block: the parser ends on every input, never reads past the head's empty
// line nor past the head limit, and an accepted head's path is a plain path
// below the root.
#include "FuzzEnvironment.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "parser/nsHttpdHeaderParser.h"

namespace {

void CheckPlainPath(const nsString& path) {
  FuzzCheck(!path.IsEmpty() && path.First() == u'/', "the path begins with a slash");
  FuzzCheck(!path.Contains(u'\0'), "the path holds no NUL");
  FuzzCheck(!path.Contains(u'\\'), "the path holds no backslash");
  size_t start = 0;
  const std::u16string_view text(path.get(), path.Length());
  while (start <= text.size()) {
    size_t end = text.find(u'/', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view segment = text.substr(start, end - start);
    FuzzCheck(segment != u"." && segment != u"..", "the path has no dot segment");
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  if (size > 2 * nsHttpdHeaderParser::kMaxHeadSize) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  for (bool headersOnly : {false, true}) {
    nsCOMPtr<nsIInputStream> stream;
    if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), bytes, int32_t(size)))) return 0;
    RefPtr<nsHttpdHeaderParser> parser = new nsHttpdHeaderParser();
    nsresult rv = parser->Parse(stream, headersOnly);
    if (NS_SUCCEEDED(rv) && !headersOnly) {
      rv = parser->CheckRequestHead();
      if (NS_SUCCEEDED(rv)) {
        nsAutoCString host;
        parser->GetHeader("host"_ns, host);
        FuzzCheck(host.FindChar('\n') == kNotFound && host.FindChar('\r') == kNotFound,
                  "a Host value is one line");
      }
    }
    uint64_t left = 0;
    stream->Available(&left);
    const size_t taken = size - size_t(left);
    FuzzCheck(taken <= nsHttpdHeaderParser::kMaxHeadSize, "the head limit is kept");
    if (NS_FAILED(rv)) continue;
    FuzzCheck(taken >= 2 && bytes[taken - 2] == '\r' && bytes[taken - 1] == '\n',
              "an accepted head ends with its line end, and nothing after it is read");
    nsAutoString path;
    parser->GetPath(path);
    CheckPlainPath(path);
  }
  return 0;
}

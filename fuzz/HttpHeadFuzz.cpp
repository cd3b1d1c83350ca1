// Outside bytes as a request head, read as a request and as a part's header
// block: the parser ends on every input, never reads past the head's empty
// line nor past the head limit, and an accepted head's path is a plain path
// below the root. Read whole segments at a time or byte by byte, the head
// gives the same.
#include <algorithm>
#include <cstring>
#include <string>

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

// The bytes through Read only, which the parser takes one at a time.
class ReadOnlyStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  ReadOnlyStream(const char* aBytes, size_t aSize) : mBytes(aBytes), mSize(aSize) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(uint64_t* aCount) override {
    *aCount = mSize - mOffset;
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, uint32_t aCount, uint32_t* aRead) override {
    *aRead = uint32_t(std::min<size_t>(aCount, mSize - mOffset));
    memcpy(aBuf, mBytes + mOffset, *aRead);
    mOffset += *aRead;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t* aRead) override {
    *aRead = 0;
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(bool* aNonBlocking) override {
    *aNonBlocking = false;
    return NS_OK;
  }

 private:
  ~ReadOnlyStream() = default;
  const char* mBytes;
  size_t mSize;
  size_t mOffset = 0;
};

NS_IMPL_ISUPPORTS(ReadOnlyStream, nsIInputStream)

// What a parsed head tells, for comparing two readings of it.
std::string Summary(nsHttpdHeaderParser& aParser, nsresult aRv, uint64_t aLeft) {
  nsAutoCString method, cpath, query, host, length, coding;
  aParser.GetMethod(method);
  aParser.GetCPath(cpath);
  aParser.GetCQuery(query);
  aParser.GetHeader("host"_ns, host);
  aParser.GetHeader("content-length"_ns, length);
  aParser.GetHeader("transfer-encoding"_ns, coding);
  return std::to_string(uint32_t(aRv)) + "|" + std::to_string(aLeft) + "|" + method.get() + "|" +
         cpath.get() + "|" + query.get() + "|" + host.get() + "|" + length.get() + "|" +
         coding.get();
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
    {
      RefPtr<ReadOnlyStream> byBytes = new ReadOnlyStream(bytes, size);
      RefPtr<nsHttpdHeaderParser> other = new nsHttpdHeaderParser();
      const nsresult otherRv = other->Parse(byBytes, headersOnly);
      uint64_t left = 0, otherLeft = 0;
      stream->Available(&left);
      byBytes->Available(&otherLeft);
      FuzzCheck(Summary(*parser, rv, left) == Summary(*other, otherRv, otherLeft),
                "segments and single bytes read the same head");
    }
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

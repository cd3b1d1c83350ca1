#include "streams/nsHttpdBodyStreams.h"

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "parser/nsHttpdHeaderParser.h"
#include "streams/nsHttpdChunkedInputStream.h"
#include "streams/nsHttpdLimitedInputStream.h"

namespace vemto::httpengine {

constexpr size_t kMaxContentLengthDigits = 19;

std::optional<uint64_t> ParseContentLength(std::string_view aValue) {
  if (aValue.empty() || aValue.size() > kMaxContentLengthDigits) return std::nullopt;
  uint64_t length = 0;
  for (char c : aValue) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + uint64_t(c - '0');
  }
  return length;
}

}  // namespace vemto::httpengine

nsresult GetHttpdInputStream(nsIInputStream* aConnection, nsHttpdHeaderParser* aHeader,
                             nsIInputStream** aBody, uint64_t* aLength) {
  NS_ENSURE_ARG_POINTER(aConnection);
  NS_ENSURE_ARG_POINTER(aHeader);
  NS_ENSURE_ARG_POINTER(aBody);
  NS_ENSURE_ARG_POINTER(aLength);
  *aBody = nullptr;
  if (aHeader->FindHeader("transfer-encoding"_ns)) {
    *aLength = UINT64_MAX;
    RefPtr<nsIInputStream> body = new nsHttpdChunkedInputStream(aConnection);
    body.forget(aBody);
    return NS_OK;
  }

  *aLength = 0;
  if (const nsCString* value = aHeader->FindHeader("content-length"_ns)) {
    NS_ENSURE_TRUE(!aHeader->ContentLengthDisagrees(), NS_ERROR_INVALID_ARG);
    std::optional<uint64_t> length =
        vemto::httpengine::ParseContentLength(std::string_view(value->get(), value->Length()));
    NS_ENSURE_TRUE(length, NS_ERROR_INVALID_ARG);
    *aLength = *length;
  }
  RefPtr<nsIInputStream> body = new nsHttpdLimitedInputStream(aConnection, *aLength);
  body.forget(aBody);
  return NS_OK;
}

/*
 * Decides how the body of a parsed request is delimited and wraps the connection in the stream
 * that enforces it. GetHttpdInputStream looks for a transfer coding first and has
 * CheckTransferCoding judge it; only without one does it turn to the content length, read by
 * ParseContentLength. The header must therefore be parsed before the call. Nothing is read from
 * the connection by this code itself.
 */
#include "streams/nsHttpdBodyStreams.h"

#include <vector>

#include "Log4Sequence.h"
#include "files/HeaderText.h"
#include "mozilla/RefPtr.h"
#include "parser/HeadResults.h"
#include "parser/nsHttpdHeaderParser.h"
#include "streams/nsHttpdChunkedInputStream.h"
#include "streams/nsHttpdLimitedInputStream.h"

namespace vemto::httpengine {

// The largest 19-digit value, 9999999999999999999, is below the 64-bit maximum of
// 18446744073709551615, so the loop below needs no overflow check. Leading zeros count towards the
// limit.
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

nsresult CheckTransferCoding(std::string_view aValue) {
  std::vector<std::string_view> codings;
  ForEachListItem(aValue, [&](std::string_view coding) {
    if (!coding.empty()) codings.push_back(coding);  // empty list items do not count
  });
  auto isChunked = [](std::string_view coding) {
    constexpr std::string_view kChunked = "chunked";
    if (coding.size() != kChunked.size()) return false;
    for (size_t i = 0; i < coding.size(); ++i)
      if ((coding[i] | 0x20) != kChunked[i]) return false;
    return true;
  };
  // Without chunked last the body's end cannot be found at all.
  if (codings.empty() || !isChunked(codings.back())) return NS_ERROR_HTTPD_BAD_REQUEST;
  // Must run before the size test below: chunked given twice would otherwise count as two codings
  // and be answered as not implemented instead of as a bad request.
  for (size_t i = 0; i + 1 < codings.size(); ++i)
    if (isChunked(codings[i])) return NS_ERROR_HTTPD_BAD_REQUEST;
  // Any coding under it is one the engine does not decode.
  return codings.size() > 1 ? NS_ERROR_HTTPD_NOT_IMPLEMENTED : NS_OK;
}

}  // namespace vemto::httpengine

nsresult GetHttpdInputStream(nsIInputStream* aConnection, nsHttpdHeaderParser* aHeader,
                             nsIInputStream** aBody, uint64_t* aLength,
                             nsHttpdInputStream** aFramed) {
  NS_ENSURE_ARG_POINTER(aConnection);
  NS_ENSURE_ARG_POINTER(aHeader);
  NS_ENSURE_ARG_POINTER(aBody);
  NS_ENSURE_ARG_POINTER(aLength);
  *aBody = nullptr;
  // Cleared before any check, so a refused request leaves both stream pointers null.
  if (aFramed) *aFramed = nullptr;
  if (const nsCString* coding = aHeader->FindHeader("transfer-encoding"_ns)) {
    // An HTTP/1.0 peer on the way may not know the coding and take the
    // body by its length instead.
    NS_ENSURE_TRUE(!aHeader->IsHttp10(), NS_ERROR_HTTPD_BAD_REQUEST);
    nsresult rv =
        vemto::httpengine::CheckTransferCoding(std::string_view(coding->get(), coding->Length()));
    if (NS_FAILED(rv)) return rv;
    *aLength = UINT64_MAX;
    RefPtr<nsHttpdChunkedInputStream> body = new nsHttpdChunkedInputStream(aConnection);
    // Takes a second reference for aFramed, so the caller owns two. It has to come before body
    // gives up its pointer in the next statement.
    if (aFramed) RefPtr<nsHttpdInputStream>(body.get()).forget(aFramed);
    *aBody = body.forget().take();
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
  // Also reached with length 0, so a request without a body still gets a stream rather than null.
  RefPtr<nsHttpdLimitedInputStream> body = new nsHttpdLimitedInputStream(aConnection, *aLength);
  if (aFramed) RefPtr<nsHttpdInputStream>(body.get()).forget(aFramed);
  *aBody = body.forget().take();
  return NS_OK;
}

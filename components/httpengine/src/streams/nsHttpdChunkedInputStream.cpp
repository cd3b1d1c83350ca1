#include "streams/nsHttpdChunkedInputStream.h"

#include <algorithm>

#include "Log4Sequence.h"
#include "nsStreamUtils.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void nsHttpdChunkedInputStream::Consumed(uint32_t aCount) {
  mRemaining -= std::min<uint64_t>(aCount, mRemaining);
}

nsresult nsHttpdChunkedInputStream::ReadFramingByte(char* aByte) {
  uint32_t readden = 0;
  nsresult rv = mConnection->ReadSegments(NS_CopySegmentToBuffer, aByte, 1, &readden);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(readden == 1, NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult nsHttpdChunkedInputStream::ReadLineEnd() {
  char buf = 0;
  nsresult rv = ReadFramingByte(&buf);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(buf == '\r', NS_ERROR_FAILURE);
  rv = ReadFramingByte(&buf);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(buf == '\n', NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult nsHttpdChunkedInputStream::EnsureDatas() {
  nsresult rv = NS_OK;
  if (mFirstChunk) {
    mFirstChunk = false;
  } else {
    // The line end after the previous chunk's bytes.
    rv = ReadLineEnd();
    NS_ENSURE_SUCCESS(rv, rv);
  }

  char buf = 0;
  uint64_t size = 0;
  uint32_t digits = 0;
  while (true) {
    rv = ReadFramingByte(&buf);
    NS_ENSURE_SUCCESS(rv, rv);
    const int value = HexValue(buf);
    if (value < 0) break;
    ++digits;
    NS_ENSURE_TRUE(digits <= kMaxChunkSizeDigits, NS_ERROR_FAILURE);
    size = (size << 4) | uint64_t(value);
  }
  NS_ENSURE_TRUE(digits > 0, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(buf == '\r', NS_ERROR_FAILURE);
  rv = ReadFramingByte(&buf);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(buf == '\n', NS_ERROR_FAILURE);

  mRemaining = size;
  if (size == 0) {
    mLastChunkSeen = true;
    // The empty line that ends the body; a trailer line is refused here.
    rv = ReadLineEnd();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult nsHttpdChunkedInputStream::Prepare() {
  if (NS_FAILED(mFailure)) return mFailure;
  if (mRemaining == 0 && !mLastChunkSeen) {
    nsresult rv = EnsureDatas();
    if (NS_FAILED(rv)) mFailure = rv;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP nsHttpdChunkedInputStream::Available(uint64_t* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  *aCount = 0;
  nsresult rv = Prepare();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mLastChunkSeen) *aCount = mRemaining;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdChunkedInputStream::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  nsresult rv = Prepare();
  NS_ENSURE_SUCCESS(rv, rv);
  const uint32_t allowed = uint32_t(std::min<uint64_t>(aCount, mRemaining));
  if (mLastChunkSeen || allowed == 0) return NS_OK;
  rv = ReadBody(aDest, allowed, aRead);
  Consumed(*aRead);
  return rv;
}

NS_IMETHODIMP nsHttpdChunkedInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                      uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  nsresult rv = Prepare();
  NS_ENSURE_SUCCESS(rv, rv);
  const uint32_t allowed = uint32_t(std::min<uint64_t>(aCount, mRemaining));
  if (mLastChunkSeen || allowed == 0) return NS_OK;
  rv = ReadBodySegments(aWriter, aClosure, allowed, aRead);
  Consumed(*aRead);
  return rv;
}

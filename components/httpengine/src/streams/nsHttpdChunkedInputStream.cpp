#include "streams/nsHttpdChunkedInputStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "Log4Sequence.h"
#include "nsStreamUtils.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What ReadLine's writer collects: bytes up to the first LF.
struct LineSink {
  std::string* line;
  uint32_t max;
  bool ended = false;
  bool tooLong = false;
};

nsresult TakeLineBytes(nsIInputStream*, void* aClosure, const char* aSegment, uint32_t,
                       uint32_t aCount, uint32_t* aWritten) {
  auto* sink = static_cast<LineSink*>(aClosure);
  *aWritten = 0;
  if (sink->ended || sink->tooLong) return NS_BASE_STREAM_WOULD_BLOCK;
  const char* lf = static_cast<const char*>(memchr(aSegment, '\n', aCount));
  const uint32_t take = lf ? uint32_t(lf - aSegment) + 1 : aCount;
  // The line's CR LF counts towards its size.
  if (sink->line->size() + take > size_t(sink->max) + 2) {
    sink->tooLong = true;
    return NS_BASE_STREAM_WOULD_BLOCK;
  }
  sink->line->append(aSegment, take);
  sink->ended = lf != nullptr;
  *aWritten = take;
  return NS_OK;
}

// A chunk extension: blanks, then ";" and text without control characters
// other than the tab. Its names and values mean nothing here.
bool IsExtension(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return text.empty();
  if (text[first] != ';') return false;
  for (char c : text)
    if ((uint8_t(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

void nsHttpdChunkedInputStream::Consumed(uint32_t aCount) {
  mRemaining -= std::min<uint64_t>(aCount, mRemaining);
}

nsresult nsHttpdChunkedInputStream::ReadLine(uint32_t aMax, std::string& aLine) {
  aLine.clear();
  LineSink sink{&aLine, aMax};
  while (!sink.ended) {
    // One byte per call: a reader asked for more would wait for bytes the
    // client may only send after the answer.
    uint32_t taken = 0;
    nsresult rv = mConnection->ReadSegments(TakeLineBytes, &sink, 1, &taken);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(!sink.tooLong, NS_ERROR_FAILURE);
    NS_ENSURE_TRUE(taken > 0 || sink.ended, NS_ERROR_FAILURE);  // the connection ended
  }
  NS_ENSURE_TRUE(aLine.size() >= 2 && aLine[aLine.size() - 2] == '\r', NS_ERROR_FAILURE);
  aLine.resize(aLine.size() - 2);
  NS_ENSURE_TRUE(aLine.find('\r') == std::string::npos, NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult nsHttpdChunkedInputStream::ReadChunkHead() {
  std::string line;
  nsresult rv = NS_OK;
  if (mFirstChunk) {
    mFirstChunk = false;
  } else {
    // The line end after the previous chunk's bytes.
    rv = ReadLine(0, line);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = ReadLine(kMaxLineSize, line);
  NS_ENSURE_SUCCESS(rv, rv);
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    const int value = HexValue(line[digits]);
    if (value < 0) break;
    NS_ENSURE_TRUE(digits < kMaxChunkSizeDigits, NS_ERROR_FAILURE);
    size = (size << 4) | uint64_t(value);
  }
  NS_ENSURE_TRUE(digits > 0, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(IsExtension(std::string_view(line).substr(digits)), NS_ERROR_FAILURE);

  mRemaining = size;
  if (size == 0) {
    mLastChunkSeen = true;
    return ReadTrailers();
  }
  return NS_OK;
}

nsresult nsHttpdChunkedInputStream::ReadTrailers() {
  // Trailer fields are not merged into the head: nothing reads them.
  uint32_t total = 0;
  std::string line;
  while (true) {
    NS_ENSURE_TRUE(total < kMaxTrailerSize, NS_ERROR_FAILURE);
    nsresult rv = ReadLine(kMaxTrailerSize - total, line);
    NS_ENSURE_SUCCESS(rv, rv);
    if (line.empty()) return NS_OK;
    total += uint32_t(line.size()) + 2;
  }
}

nsresult nsHttpdChunkedInputStream::Prepare() {
  if (NS_FAILED(mFailure)) return mFailure;
  if (mRemaining == 0 && !mLastChunkSeen) {
    nsresult rv = ReadChunkHead();
    if (NS_FAILED(rv)) mFailure = rv;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult nsHttpdChunkedInputStream::FillBlock() {
  if (!mBlock) {
    mBlock.reset(new (std::nothrow) char[kBlockSize]);
    NS_ENSURE_TRUE(mBlock, NS_ERROR_OUT_OF_MEMORY);
  }
  if (Held() == 0) mBlockStart = mBlockEnd = 0;
  while (mBlockEnd < kBlockSize) {
    if (Held() > 0) {
      // More only while it is there: a slow client's bytes go on at once.
      uint64_t waiting = 0;
      if (NS_FAILED(mConnection->Available(&waiting)) || waiting == 0) break;
    }
    nsresult rv = Prepare();
    // Bytes gathered before a failure are still body bytes; the failure
    // comes with the next call.
    if (NS_FAILED(rv)) return Held() > 0 ? NS_OK : rv;
    if (mLastChunkSeen) break;
    const uint32_t wanted = uint32_t(std::min<uint64_t>(kBlockSize - mBlockEnd, mRemaining));
    uint32_t got = 0;
    rv = ReadBody(mBlock.get() + mBlockEnd, wanted, &got);
    Consumed(got);
    mBlockEnd += got;
    if (NS_FAILED(rv)) {
      mFailure = rv;
      return Held() > 0 ? NS_OK : rv;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsHttpdChunkedInputStream::Available(uint64_t* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  *aCount = Held();
  if (Held() > 0) return NS_OK;
  nsresult rv = Prepare();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mLastChunkSeen) *aCount = mRemaining;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdChunkedInputStream::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  if (Held() > 0) {
    *aRead = std::min(aCount, Held());
    memcpy(aDest, mBlock.get() + mBlockStart, *aRead);
    mBlockStart += *aRead;
    return NS_OK;
  }
  nsresult rv = Prepare();
  NS_ENSURE_SUCCESS(rv, rv);
  const uint32_t allowed = uint32_t(std::min<uint64_t>(aCount, mRemaining));
  if (mLastChunkSeen || allowed == 0) return NS_OK;
  rv = ReadBody(aDest, allowed, aRead);
  Consumed(*aRead);
  if (NS_FAILED(rv)) mFailure = rv;
  return rv;
}

NS_IMETHODIMP nsHttpdChunkedInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                      uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  while (*aRead < aCount) {
    if (Held() == 0) {
      // Once some bytes went out, only what is at hand is gathered.
      if (*aRead > 0) {
        uint64_t waiting = 0;
        if (NS_FAILED(mConnection->Available(&waiting)) || waiting == 0) break;
      }
      nsresult rv = FillBlock();
      if (NS_FAILED(rv)) return *aRead > 0 ? NS_OK : rv;
      if (Held() == 0) break;  // the body has ended
    }
    uint32_t written = 0;
    const uint32_t offered = std::min(aCount - *aRead, Held());
    // A writer that fails or takes nothing ends the call, but is no error.
    if (NS_FAILED(aWriter(this, aClosure, mBlock.get() + mBlockStart, *aRead, offered, &written)) ||
        written == 0)
      break;
    written = std::min(written, offered);
    mBlockStart += written;
    *aRead += written;
  }
  return NS_OK;
}

NS_IMETHODIMP_(char*) nsHttpdChunkedInputStream::GetBuffer(uint32_t aLength, uint32_t aAlignMask) {
  if (Held() > 0) return nullptr;
  return nsHttpdInputStream::GetBuffer(aLength, aAlignMask);
}

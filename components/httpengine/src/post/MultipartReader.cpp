#include "post/MultipartReader.h"

#include <algorithm>
#include <cstring>

#include "Log4Sequence.h"

namespace {

// How much of the body one read takes.
constexpr uint32_t kChunk = 16 * 1024;

}  // namespace

NS_IMPL_ISUPPORTS(nsHttpdMultipartStream, nsIInputStream)

// The CR LF that the first delimiter is written without counts as read, so
// that a body may begin with "--" and the boundary.
nsHttpdMultipartStream::nsHttpdMultipartStream(nsIInputStream* aBody, std::string_view aBoundary)
    : mBody(aBody), mDelimiter("\r\n--" + std::string(aBoundary)), mBuffer("\r\n") {}

nsresult nsHttpdMultipartStream::Fill() {
  if (mStart) {
    mBuffer.erase(0, mStart);
    mScanFrom -= std::min(mScanFrom, mStart);
    mStart = 0;
  }
  const size_t old = mBuffer.size();
  mBuffer.resize(old + kChunk);
  uint32_t read = 0;
  nsresult rv = mBody->Read(mBuffer.data() + old, kChunk, &read);
  mBuffer.resize(old + (NS_SUCCEEDED(rv) ? read : 0));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!read) {
    mTruncated = true;
    return NS_ERROR_UNEXPECTED;
  }
  return NS_OK;
}

NS_IMETHODIMP nsHttpdMultipartStream::Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  if (!mBody) return NS_BASE_STREAM_CLOSED;
  if (mPartEnded || mFinished || !aCount) return NS_OK;
  for (;;) {
    // Each byte of the window is searched once, however small the reads
    // (the part header parser reads one byte at a time).
    if (mFound == std::string::npos) {
      const size_t from = std::max(mStart, mScanFrom);
      mFound = std::string_view(mBuffer).find(mDelimiter, from);
      if (mFound == std::string::npos && mBuffer.size() >= mDelimiter.size()) {
        mScanFrom = std::max(from, mBuffer.size() - mDelimiter.size() + 1);
      }
    }
    if (mFound == mStart) {
      mStart += mDelimiter.size();
      mFound = std::string::npos;
      mPartEnded = true;
      return NS_OK;
    }
    // Without a delimiter in the window, its last bytes may begin one that
    // the next read completes: they stay until then.
    const size_t end = mFound != std::string::npos ? mFound
                       : mBuffer.size() >= mDelimiter.size()
                           ? mBuffer.size() - (mDelimiter.size() - 1)
                           : 0;
    if (end > mStart) {
      const uint32_t count = uint32_t(std::min<size_t>(end - mStart, aCount));
      memcpy(aBuffer, mBuffer.data() + mStart, count);
      mStart += count;
      *aRead = count;
      return NS_OK;
    }
    nsresult rv = Fill();
    if (NS_FAILED(rv)) return rv;
  }
}

nsresult nsHttpdMultipartStream::Next() {
  NS_ENSURE_TRUE(mBody, NS_BASE_STREAM_CLOSED);
  NS_ENSURE_TRUE(!mFinished, NS_ERROR_UNEXPECTED);
  char scratch[4096];
  while (!mPartEnded) {
    uint32_t read = 0;
    nsresult rv = Read(scratch, sizeof scratch, &read);
    if (NS_FAILED(rv)) return rv;
  }
  while (Buffered() < 2) {
    nsresult rv = Fill();
    if (NS_FAILED(rv)) return rv;
  }
  const std::string_view after(mBuffer.data() + mStart, 2);
  if (after == "--") {
    mFinished = true;
  } else if (after != "\r\n") {
    return NS_ERROR_FAILURE;
  }
  mStart += 2;
  mPartEnded = false;
  return NS_OK;
}

nsresult nsHttpdMultipartStream::Finish() {
  while (!mFinished) {
    nsresult rv = Next();
    if (NS_FAILED(rv)) return rv;
  }
  while (!mTruncated) {
    if (Buffered() > 2) return NS_ERROR_FAILURE;
    nsresult rv = Fill();
    if (NS_FAILED(rv) && !mTruncated) return rv;
  }
  const std::string_view rest(mBuffer.data() + mStart, Buffered());
  return rest.empty() || rest == "\r\n" ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsHttpdMultipartStream::Close() {
  mBody = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdMultipartStream::Available(uint64_t* aAvailable) {
  NS_ENSURE_ARG_POINTER(aAvailable);
  *aAvailable = 0;
  return mBody ? NS_OK : NS_BASE_STREAM_CLOSED;
}

NS_IMETHODIMP nsHttpdMultipartStream::ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsHttpdMultipartStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  *aNonBlocking = false;
  return NS_OK;
}

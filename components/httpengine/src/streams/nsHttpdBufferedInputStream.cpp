#include "streams/nsHttpdBufferedInputStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Log4Sequence.h"
#include "nsStreamUtils.h"

NS_IMPL_ADDREF(nsHttpdBufferedInputStream)
NS_IMPL_RELEASE(nsHttpdBufferedInputStream)
NS_INTERFACE_MAP_BEGIN(nsHttpdBufferedInputStream)
NS_INTERFACE_MAP_ENTRY(nsIInputStream)
NS_INTERFACE_MAP_ENTRY(nsIBufferedInputStream)
NS_INTERFACE_MAP_ENTRY(nsIStreamBufferAccess)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIBufferedInputStream)
NS_INTERFACE_MAP_END

NS_IMETHODIMP nsHttpdBufferedInputStream::Init(nsIInputStream* aSource, uint32_t aBufferSize) {
  NS_ENSURE_TRUE(!mSource, NS_ERROR_ALREADY_INITIALIZED);
  mBuffer.reset(new (std::nothrow) char[aBufferSize]);
  NS_ENSURE_TRUE(mBuffer, NS_ERROR_UNEXPECTED);
  mBufferSize = aBufferSize;
  mCursor = mFillPoint = 0;
  mSource = aSource;
  return NS_OK;
}

nsresult nsHttpdBufferedInputStream::Fill() {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  const uint32_t unread = Unread();
  memmove(mBuffer.get(), mBuffer.get() + mCursor, unread);
  mCursor = 0;
  mFillPoint = unread;
  const uint32_t room = mBufferSize - mFillPoint;
  uint32_t read = 0;
  nsresult rv = mSource->Read(mBuffer.get() + mFillPoint, room, &read);
  if (NS_FAILED(rv)) return rv;
  mFillPoint += std::min(read, room);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::Close() {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  return mSource->Close();
}

NS_IMETHODIMP nsHttpdBufferedInputStream::Available(uint64_t* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  uint64_t fromSource = 0;
  nsresult rv = NS_OK;
  if (mSource) rv = mSource->Available(&fromSource);
  // What the buffer holds can be read even when the source has failed.
  if (NS_FAILED(rv)) fromSource = 0;
  *aCount = fromSource + Unread();
  return rv;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  if (!mBufferDisabled) return ReadSegments(NS_CopySegmentToBuffer, aDest, aCount, aRead);

  const uint32_t copied = std::min(aCount, Unread());
  if (copied) memcpy(aDest, mBuffer.get() + mCursor, copied);
  mCursor += copied;
  *aRead = copied;
  if (copied == aCount) return NS_OK;
  uint32_t direct = 0;
  nsresult rv = mSource->Read(aDest + copied, aCount - copied, &direct);
  // The buffered bytes are the caller's now: a failure of the source comes
  // with the next read instead of making the caller drop them.
  if (NS_FAILED(rv)) return copied ? NS_OK : rv;
  *aRead = copied + std::min(direct, aCount - copied);
  return rv;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                       uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = NS_OK;
  while (aCount > 0) {
    if (Unread() == 0) {
      // What had arrived is handed out: more is only waited for when none
      // was there, so that a reader that stops at its own end (a request
      // head) is not kept for bytes that belong to the next request.
      if (*aRead > 0) break;
      rv = Fill();
      if (NS_FAILED(rv) || Unread() == 0) break;
    }
    const uint32_t offered = std::min(aCount, Unread());
    uint32_t written = 0;
    // A writer that fails or takes nothing ends the call, but is no error.
    if (NS_FAILED(aWriter(this, aClosure, mBuffer.get() + mCursor, *aRead, offered, &written)))
      break;
    written = std::min(written, offered);
    if (written == 0) break;
    *aRead += written;
    mCursor += written;
    aCount -= written;
  }
  return *aRead > 0 ? NS_OK : rv;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  return mSource->IsNonBlocking(aNonBlocking);
}

NS_IMETHODIMP_(char*)
nsHttpdBufferedInputStream::GetBuffer(uint32_t aLength, uint32_t aAlignMask) {
  if (mBufferLent || mBufferDisabled) return nullptr;
  if (Unread() == 0 && NS_FAILED(Fill())) return nullptr;
  char* next = mBuffer.get() + mCursor;
  // A misaligned window is refused rather than moved: the bytes before the
  // next aligned address are unread data.
  if (reinterpret_cast<uintptr_t>(next) & aAlignMask) return nullptr;
  if (Unread() < aLength) return nullptr;
  mBufferLent = true;
  mLentLength = aLength;
  return next;
}

NS_IMETHODIMP_(void) nsHttpdBufferedInputStream::PutBuffer(char*, uint32_t aLength) {
  if (!mBufferLent) return;
  mCursor += std::min(aLength, mLentLength);
  mBufferLent = false;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::DisableBuffering() {
  mBufferDisabled = true;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::EnableBuffering() {
  mBufferDisabled = false;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdBufferedInputStream::GetUnbufferedStream(nsISupports** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  nsCOMPtr<nsISupports>(mSource).forget(aStream);
  return NS_OK;
}

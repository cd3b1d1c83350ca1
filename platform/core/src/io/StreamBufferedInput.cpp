// An input stream that reads its source through a buffer: small reads cost
// no call to the source, ReadSegments works over sources that cannot hand
// out segments, and readers can parse in place through nsIStreamBufferAccess.
#include <algorithm>
#include <cstring>

#include "io/StreamBufferState.h"
#include "io/StreamFactories.h"
#include "nsCOMPtr.h"
#include "nsIBufferedInputStream.h"
#include "nsISeekableStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsStreamUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

// Reads blocks from a wrapped source into one buffer and serves the caller from there, by copying,
// through a segment function or by lending the memory itself. Fill brings bytes in, and the
// reading calls advance the cursor through them. The source therefore stands ahead of the caller
// by the unread bytes, which Tell, Seek and SetEOF take into account. Init must come first, and a
// window from GetBuffer is given back with PutBuffer before the stream is used otherwise.
constexpr nsCID kBufferedInputStreamCID = NS_BUFFEREDINPUTSTREAM_CID;

class nsBufferedInputStream final : public nsIBufferedInputStream,
                                    public nsIStreamBufferAccess,
                                    public nsISeekableStream,
                                    private StreamBufferState<nsIInputStream> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIBUFFEREDINPUTSTREAM
  NS_DECL_NSISTREAMBUFFERACCESS
  NS_DECL_NSISEEKABLESTREAM

  nsBufferedInputStream() = default;

 private:
  ~nsBufferedInputStream() = default;

  // Relies on mCursor <= mFill <= mSize; the subtraction is unsigned, so every change to either
  // mark must keep that order.
  uint32_t Buffered() const { return mFill - mCursor; }
  nsresult Fill();
  void DropBuffer() { mCursor = mFill = 0; }

  // Bytes before it have been consumed but stay in the buffer until Fill moves the rest down,
  // which lets Seek step back over them without the source.
  uint32_t mCursor = 0;  // next unread byte
};

NS_IMPL_ADDREF(nsBufferedInputStream)
NS_IMPL_RELEASE(nsBufferedInputStream)
NS_IMETHODIMP nsBufferedInputStream::QueryInterface(const nsIID& aIID, void** aResult) {
  // Until Init has found a source that can seek, a request for nsISeekableStream is refused.
  return QueryBufferedStream<nsIBufferedInputStream>(this, aIID, aResult);
}

NS_IMETHODIMP nsBufferedInputStream::Init(nsIInputStream* aSource, uint32_t aBufferSize) {
  // A size of 0 selects the default of 4096 bytes, and a second Init after a successful one is
  // refused.
  return InitBuffer(aSource, aBufferSize);
}

// Moves the unread bytes to the front and reads once into the free part.
nsresult nsBufferedInputStream::Fill() {
  if (!mLent && mCursor > 0) {  // a lent window must not move under its reader
    // The ranges may overlap, hence memmove. With a size of 8, cursor 5 and fill 8, the 3 unread
    // bytes move to the front and 5 become free.
    memmove(mBuffer.get(), mBuffer.get() + mCursor, Buffered());
    mFill -= mCursor;
    mCursor = 0;
  }
  // A full buffer is a success without a read, so callers judge progress by Buffered() and not by
  // the status alone.
  if (mFill == mSize) return NS_OK;
  uint32_t n = 0;
  nsresult rv = mWrapped->Read(mBuffer.get() + mFill, mSize - mFill, &n);
  if (NS_FAILED(rv)) return rv;
  // The clamp keeps mFill within the buffer even if the source reports more than it was asked for.
  mFill += std::min(n, mSize - mFill);
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::Close() {
  if (!mWrapped) return NS_ERROR_NOT_INITIALIZED;
  if (mClosed) return NS_OK;
  // Set before the source is closed, so this stream counts as closed even if that fails; a later
  // Close returns NS_OK without trying again.
  mClosed = true;
  DropBuffer();
  return mWrapped->Close();
}

NS_IMETHODIMP nsBufferedInputStream::Available(uint64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  uint64_t fromSource = 0;
  nsresult rv = mWrapped->Available(&fromSource);
  if (NS_FAILED(rv)) {
    // A source at its end still leaves what the buffer holds to be read.
    if (Buffered() == 0) return rv;
    // The failed call may have left a value behind, so it is reset and only the buffered bytes are
    // counted.
    fromSource = 0;
  }
  *aResult = Buffered() + fromSource;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::Read(char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  // With buffering off, a drained buffer lets reads go to the source directly.
  if (mDisabled && Buffered() == 0) return mWrapped->Read(aBuf, aCount, aResult);
  return ReadSegments(NS_CopySegmentToBuffer, aBuf, aCount, aResult);
}

NS_IMETHODIMP nsBufferedInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                  uint32_t aCount, uint32_t* aResult) {
  if (!aResult || !aWriter) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  uint32_t done = 0;
  while (aCount > 0) {
    if (Buffered() == 0) {
      // After the first segment, refill only from bytes the source already
      // has: waiting for more would stall a reader that has enough to go on.
      if (done > 0) {
        // With 10 bytes buffered and 50 wanted, the call returns 10 if the source reports nothing
        // available, and refills and goes on if it reports more.
        uint64_t more = 0;
        if (NS_FAILED(mWrapped->Available(&more)) || more == 0) break;
      }
      // On the first pass this may wait for the source, or bring back its would-block status,
      // which is returned because nothing has been delivered yet.
      nsresult rv = Fill();
      if (NS_FAILED(rv)) {
        if (done > 0) break;
        return rv;
      }
      if (Buffered() == 0) break;  // the source is at its end
    }
    uint32_t chunk = std::min(aCount, Buffered());
    uint32_t taken = 0;
    nsresult rv = aWriter(this, aClosure, mBuffer.get() + mCursor, done, chunk, &taken);
    // The writer's failure is not passed on: the bytes it refused stay buffered and the call
    // returns NS_OK with the count before them.
    if (NS_FAILED(rv) || taken == 0) break;
    taken = std::min(taken, chunk);
    mCursor += taken;
    done += taken;
    aCount -= taken;
    if (taken < chunk) break;  // the writer has had enough
  }
  *aResult = done;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::IsNonBlocking(bool* aResult) {
  return WrappedIsNonBlocking(aResult);
}

NS_IMETHODIMP_(char*) nsBufferedInputStream::GetBuffer(uint32_t aLength, uint32_t aAlignMask) {
  if (NS_FAILED(Usable()) || mDisabled || mLent || aLength > mSize) return nullptr;
  // A source may give less than asked, so this repeats until the window is long enough. A failure
  // or a read without progress returns nullptr, and what was gathered stays buffered for an
  // ordinary Read.
  while (Buffered() < aLength) {
    uint32_t before = Buffered();
    if (NS_FAILED(Fill()) || Buffered() == before) return nullptr;
  }
  char* window = mBuffer.get() + mCursor;
  // The mask holds the address bits that must be zero: with mask 3, an address ending in binary 10
  // is refused. Nothing has been consumed, so the caller can fall back to Read.
  if (reinterpret_cast<uintptr_t>(window) & aAlignMask) return nullptr;
  // While this is set, Fill does not move the bytes, Seek fails and another GetBuffer gets
  // nullptr.
  mLent = true;
  return window;
}

NS_IMETHODIMP_(void) nsBufferedInputStream::PutBuffer(char* aBuffer, uint32_t aLength) {
  // The pointer must be the one GetBuffer returned, with the cursor not moved since; otherwise the
  // call does nothing and the window stays lent.
  if (!mLent || aBuffer != mBuffer.get() + mCursor) return;
  // aLength is what the caller used, not what it borrowed: after using 40 of 100 bytes, the other
  // 60 are still to be read.
  mCursor += std::min(aLength, Buffered());
  mLent = false;
}

NS_IMETHODIMP nsBufferedInputStream::DisableBuffering() {
  // Read and GetBuffer heed this flag. ReadSegments goes on through the buffer, having no other
  // memory to hand to its writer.
  mDisabled = true;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::EnableBuffering() {
  mDisabled = false;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::GetUnbufferedStream(nsISupports** aResult) {
  // The source is ahead by the bytes still buffered here, so a caller that switches to it should
  // drain them first or it will miss them.
  return GetWrapped(aResult);
}

NS_IMETHODIMP nsBufferedInputStream::Seek(int32_t aWhence, int64_t aOffset) {
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (!mSeekableWrapped) return NS_ERROR_NOT_IMPLEMENTED;
  if (mLent) return NS_ERROR_UNEXPECTED;
  if (aWhence == NS_SEEK_CUR || aWhence == NS_SEEK_SET) {
    int64_t here = 0;
    nsresult rv = Tell(&here);
    if (NS_FAILED(rv)) return rv;
    int64_t target = aWhence == NS_SEEK_SET ? aOffset : here + aOffset;
    int64_t sourcePos = here + Buffered();
    // With the source at 1000, 400 bytes in the buffer and 100 of them consumed, here is 700 and
    // the buffer starts at 600. A target of 650 just sets the cursor to 50, while 1200 goes to the
    // source.
    int64_t bufferStart = sourcePos - mFill;
    if (target >= bufferStart && target <= sourcePos) {  // still in the buffer
      mCursor = uint32_t(target - bufferStart);
      return NS_OK;
    }
    DropBuffer();
    return mSeekableWrapped->Seek(NS_SEEK_SET, target);
  }
  if (aWhence != NS_SEEK_END) return NS_ERROR_INVALID_ARG;
  // The end is known to the source alone, so the target cannot be compared with the buffer, and
  // its bytes from the old place must not be read after the move.
  DropBuffer();
  return mSeekableWrapped->Seek(aWhence, aOffset);
}

NS_IMETHODIMP nsBufferedInputStream::Tell(int64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (!mSeekableWrapped) return NS_ERROR_NOT_IMPLEMENTED;
  int64_t sourcePos = 0;
  nsresult rv = mSeekableWrapped->Tell(&sourcePos);
  if (NS_FAILED(rv)) return rv;
  *aResult = sourcePos - Buffered();
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::SetEOF() {
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (!mSeekableWrapped) return NS_ERROR_NOT_IMPLEMENTED;
  int64_t here = 0;
  nsresult rv = Tell(&here);
  if (NS_FAILED(rv)) return rv;
  DropBuffer();
  // The source cuts at its own position, which is ahead of the reader's. With the reader at 700
  // and the source at 1000, cutting without this step would keep 300 bytes too many.
  rv = mSeekableWrapped->Seek(NS_SEEK_SET, here);
  return NS_FAILED(rv) ? rv : mSeekableWrapped->SetEOF();
}

}  // namespace

already_AddRefed<nsIBufferedInputStream> NewBufferedInputStream() {
  // Has no source yet: until Init succeeds, reads fail with NS_ERROR_NOT_INITIALIZED and GetBuffer
  // returns nullptr.
  nsCOMPtr<nsIBufferedInputStream> stream = new nsBufferedInputStream();
  return stream.forget();
}

VEMTO_BUILTIN_CLASS(kBufferedInputStreamCID, NS_BUFFEREDINPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsBufferedInputStream>);

}  // namespace vemto::core

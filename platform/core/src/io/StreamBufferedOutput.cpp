// An output stream that collects writes in a buffer and passes them to its
// sink in full buffers. Through nsIStreamBufferAccess a writer can format
// straight into the buffer (numbers, dates) without temporary strings.
#include <algorithm>
#include <cstring>

#include "io/StreamBufferState.h"
#include "io/StreamFactories.h"
#include "nsCOMPtr.h"
#include "nsIBufferedOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsStreamUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

constexpr nsCID kBufferedOutputStreamCID = NS_BUFFEREDOUTPUTSTREAM_CID;

class nsBufferedOutputStream final : public nsIBufferedOutputStream,
                                     public nsIStreamBufferAccess,
                                     public nsISeekableStream,
                                     private StreamBufferState<nsIOutputStream> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIBUFFEREDOUTPUTSTREAM
  NS_DECL_NSISTREAMBUFFERACCESS
  NS_DECL_NSISEEKABLESTREAM

  nsBufferedOutputStream() = default;

 private:
  // Bytes still in the buffer go to the sink, so that dropping the stream
  // without a Flush loses nothing. The sink is neither flushed nor closed:
  // its owner may be on its way out too.
  ~nsBufferedOutputStream() {
    if (mWrapped && !mClosed) (void)WritePending();
  }

  uint32_t Pending() const { return mFill - mStart; }
  uint32_t Room() const { return mSize - mFill; }
  nsresult WritePending();
  nsresult MakeRoom();
  // The loop of the three writes: makes room, then lets aFill put up to the
  // room's size of the caller's bytes at the buffer's end (aFill sets how
  // many, and clears aMore when the caller has no more for now). A failure
  // after some bytes were taken ends the write with those.
  template <class Fill>
  nsresult FillBuffer(uint32_t aCount, uint32_t* aResult, Fill&& aFill);

  uint32_t mStart = 0;  // first byte not yet taken by the sink
};

NS_IMPL_ADDREF(nsBufferedOutputStream)
NS_IMPL_RELEASE(nsBufferedOutputStream)
NS_IMETHODIMP nsBufferedOutputStream::QueryInterface(const nsIID& aIID, void** aResult) {
  return QueryBufferedStream<nsIBufferedOutputStream>(this, aIID, aResult);
}

NS_IMETHODIMP nsBufferedOutputStream::Init(nsIOutputStream* aSink, uint32_t aBufferSize) {
  return InitBuffer(aSink, aBufferSize);
}

// Hands the buffered bytes to the sink; what a non-blocking sink does not
// take yet stays for the next attempt.
nsresult nsBufferedOutputStream::WritePending() {
  while (Pending() > 0) {
    uint32_t n = 0;
    nsresult rv = mWrapped->Write(mBuffer.get() + mStart, Pending(), &n);
    if (NS_FAILED(rv)) return rv;
    if (n == 0) return NS_BASE_STREAM_CLOSED;  // a sink that takes nothing is done
    mStart += std::min(n, Pending());
  }
  mStart = mFill = 0;
  return NS_OK;
}

nsresult nsBufferedOutputStream::MakeRoom() {
  if (Room() > 0) return NS_OK;
  nsresult rv = WritePending();
  if (NS_FAILED(rv) && mStart > 0 && !mLent) {  // keep what the sink took out of the way
    memmove(mBuffer.get(), mBuffer.get() + mStart, Pending());
    mFill -= mStart;
    mStart = 0;
  }
  return Room() > 0 ? NS_OK : rv;
}

NS_IMETHODIMP nsBufferedOutputStream::Close() {
  if (!mWrapped) return NS_ERROR_NOT_INITIALIZED;
  if (mClosed) return NS_OK;
  nsresult rv = WritePending();
  nsresult closed = mWrapped->Close();
  mClosed = true;
  mStart = mFill = 0;
  return NS_FAILED(rv) ? rv : closed;
}

NS_IMETHODIMP nsBufferedOutputStream::Flush() {
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  nsresult rv = WritePending();
  if (NS_FAILED(rv)) return rv;
  return mWrapped->Flush();
}

template <class Fill>
nsresult nsBufferedOutputStream::FillBuffer(uint32_t aCount, uint32_t* aResult, Fill&& aFill) {
  uint32_t done = 0;
  bool more = true;
  while (more && done < aCount) {
    nsresult rv = MakeRoom();
    if (NS_SUCCEEDED(rv)) {
      const uint32_t room = std::min(aCount - done, Room());
      uint32_t n = 0;
      rv = aFill(mBuffer.get() + mFill, room, done, &n, &more);
      if (NS_SUCCEEDED(rv)) {
        n = std::min(n, room);
        mFill += n;
        done += n;
        continue;
      }
    }
    if (done > 0) break;
    return rv;
  }
  *aResult = done;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedOutputStream::Write(const char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  if (mDisabled) {
    nsresult rv = WritePending();  // order: what is buffered goes first
    return NS_FAILED(rv) ? rv : mWrapped->Write(aBuf, aCount, aResult);
  }
  return FillBuffer(aCount, aResult,
                    [aBuf](char* aDest, uint32_t aRoom, uint32_t aDone, uint32_t* aFilled, bool*) {
                      memcpy(aDest, aBuf + aDone, aRoom);
                      *aFilled = aRoom;
                      return NS_OK;
                    });
}

NS_IMETHODIMP nsBufferedOutputStream::WriteFrom(nsIInputStream* aFrom, uint32_t aCount,
                                                uint32_t* aResult) {
  if (!aResult || !aFrom) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  return FillBuffer(aCount, aResult,
                    [aFrom](char* aDest, uint32_t aRoom, uint32_t, uint32_t* aFilled, bool* aMore) {
                      nsresult rv = aFrom->Read(aDest, aRoom, aFilled);
                      // A short read means the source has nothing more right
                      // now; asking again could block a caller that can go on
                      // with what it got.
                      *aMore = *aFilled >= aRoom;
                      return rv;
                    });
}

NS_IMETHODIMP nsBufferedOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure,
                                                    uint32_t aCount, uint32_t* aResult) {
  if (!aResult || !aReader) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  return FillBuffer(aCount, aResult,
                    [this, aReader, aClosure](char* aDest, uint32_t aRoom, uint32_t aDone,
                                              uint32_t* aFilled, bool* aMore) {
                      // The reader's failure, or its giving nothing, ends the
                      // write with what it gave before.
                      if (NS_FAILED(aReader(this, aClosure, aDest, aDone, aRoom, aFilled)))
                        *aFilled = 0;
                      *aMore = *aFilled >= aRoom;
                      return NS_OK;
                    });
}

NS_IMETHODIMP nsBufferedOutputStream::IsNonBlocking(bool* aResult) {
  return WrappedIsNonBlocking(aResult);
}

NS_IMETHODIMP_(char*) nsBufferedOutputStream::GetBuffer(uint32_t aLength, uint32_t aAlignMask) {
  if (NS_FAILED(Usable()) || mDisabled || mLent || aLength > mSize) return nullptr;
  if (Room() < aLength) {
    if (NS_FAILED(WritePending())) return nullptr;
  }
  if (Room() < aLength) return nullptr;
  char* window = mBuffer.get() + mFill;
  if (reinterpret_cast<uintptr_t>(window) & aAlignMask) return nullptr;
  mLent = true;
  return window;
}

NS_IMETHODIMP_(void) nsBufferedOutputStream::PutBuffer(char* aBuffer, uint32_t aLength) {
  if (!mLent || aBuffer != mBuffer.get() + mFill) return;
  mFill += std::min(aLength, Room());
  mLent = false;
}

NS_IMETHODIMP nsBufferedOutputStream::DisableBuffering() {
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  nsresult rv = WritePending();
  if (NS_FAILED(rv)) return rv;
  mDisabled = true;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedOutputStream::EnableBuffering() {
  mDisabled = false;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedOutputStream::GetUnbufferedStream(nsISupports** aResult) {
  return GetWrapped(aResult);
}

NS_IMETHODIMP nsBufferedOutputStream::Seek(int32_t aWhence, int64_t aOffset) {
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (!mSeekableWrapped) return NS_ERROR_NOT_IMPLEMENTED;
  nsresult rv = WritePending();
  return NS_FAILED(rv) ? rv : mSeekableWrapped->Seek(aWhence, aOffset);
}

NS_IMETHODIMP nsBufferedOutputStream::Tell(int64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (!mSeekableWrapped) return NS_ERROR_NOT_IMPLEMENTED;
  int64_t sinkPos = 0;
  nsresult rv = mSeekableWrapped->Tell(&sinkPos);
  if (NS_FAILED(rv)) return rv;
  *aResult = sinkPos + Pending();
  return NS_OK;
}

NS_IMETHODIMP nsBufferedOutputStream::SetEOF() {
  if (nsresult rv = Usable(); NS_FAILED(rv)) return rv;
  if (!mSeekableWrapped) return NS_ERROR_NOT_IMPLEMENTED;
  nsresult rv = WritePending();
  return NS_FAILED(rv) ? rv : mSeekableWrapped->SetEOF();
}

}  // namespace

already_AddRefed<nsIBufferedOutputStream> NewBufferedOutputStream() {
  nsCOMPtr<nsIBufferedOutputStream> stream = new nsBufferedOutputStream();
  return stream.forget();
}

VEMTO_BUILTIN_CLASS(kBufferedOutputStreamCID, NS_BUFFEREDOUTPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsBufferedOutputStream>);

}  // namespace vemto::core

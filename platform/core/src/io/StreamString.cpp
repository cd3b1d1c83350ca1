// An input stream over bytes in memory: a private copy, an adopted buffer or
// the caller's bytes read in place. It is seekable, and it hands out the rest
// of its bytes as one segment, so copies from it need no buffer of their own.
#include <algorithm>
#include <cstring>

#include "io/StreamFactories.h"
#include "nsCOMPtr.h"
#include "nsISeekableStream.h"
#include "nsIStringInputStream.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

constexpr nsCID kStringInputStreamCID = NS_STRINGINPUTSTREAM_CID;

// mData points at the bytes in use, whether they sit in mCopy, in mAdopted or with the caller, and
// reading looks only at mData, mLength and mOffset. Each setter drops the old bytes, rewinds to 0
// and reopens a closed stream.
class nsStringInputStream final : public nsIStringInputStream,
                                  public nsISeekableStream,
                                  public nsISupportsCString {
 public:
  // This makes the reference count atomic, but the data and position have no lock, so threads
  // sharing a stream must take turns.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSISTRINGINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSCSTRING

  nsStringInputStream() = default;

 private:
  ~nsStringInputStream() { Clear(); }

  // Leaves mClosed alone, because both Close and the setters use this and each sets the flag
  // itself afterwards.
  void Clear() {
    if (mAdopted) NS_Free(mAdopted);
    mAdopted = nullptr;
    mCopy.Truncate();
    mData = nullptr;
    mLength = 0;
    mOffset = 0;
  }
  uint32_t Remaining() const { return mOffset < mLength ? mLength - mOffset : 0; }
  // A length of -1 means the text ends at its first zero byte: "abc" with -1 gives 3. Other
  // negative lengths are refused, and null is accepted only with length 0. The setters call this
  // before touching the stream, so a refused call leaves the old contents in place.
  static nsresult LengthOf(const char* data, int32_t dataLen, uint32_t* length) {
    if (!data && dataLen != 0) return NS_ERROR_NULL_POINTER;
    if (dataLen < 0) {
      if (dataLen != -1) return NS_ERROR_INVALID_ARG;
      *length = uint32_t(strlen(data));
    } else {
      *length = uint32_t(dataLen);
    }
    return NS_OK;
  }

  nsCString mCopy;              // the bytes when the stream holds a copy
  char* mAdopted = nullptr;     // the bytes when the stream adopted a buffer
  const char* mData = nullptr;  // whichever of the three holds the bytes
  // The end of what is offered, which SetEOF can move below the number of bytes held.
  uint32_t mLength = 0;
  uint32_t mOffset = 0;
  bool mClosed = false;
};

NS_IMPL_ISUPPORTS(nsStringInputStream, nsIStringInputStream, nsIInputStream, nsISeekableStream,
                  nsISupportsCString, nsISupportsPrimitive)

NS_IMETHODIMP nsStringInputStream::Close() {
  Clear();
  mClosed = true;
  return NS_OK;
}

// At the end the answer is 0 with NS_OK, while a closed stream gives 0 with NS_BASE_STREAM_CLOSED.
NS_IMETHODIMP nsStringInputStream::Available(uint64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = Remaining();
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Read(char* aBuf, uint32_t aCount, uint32_t* aResult) {
  // A null buffer is fine when nothing is asked for, as the writer is then never called.
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  return ReadSegments(NS_CopySegmentToBuffer, aBuf, aCount, aResult);
}

// Calls the writer at most once, with up to aCount of the remaining bytes in one piece. At the end
// it returns NS_OK and a count of 0 without calling it.
NS_IMETHODIMP nsStringInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                uint32_t aCount, uint32_t* aResult) {
  if (!aResult || !aWriter) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  uint32_t count = std::min(aCount, Remaining());
  if (count == 0) return NS_OK;
  uint32_t taken = 0;
  nsresult rv = aWriter(this, aClosure, mData + mOffset, 0, count, &taken);
  // A writer's error stops the read but is not passed on: the caller sees NS_OK with 0 bytes, and
  // the position stays, so the same bytes are offered next time.
  if (NS_SUCCEEDED(rv)) {
    taken = std::min(taken, count);  // a writer cannot take more than offered
    mOffset += taken;
    *aResult = taken;
  }
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::IsNonBlocking(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = true;  // the bytes are all there: a read never waits
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::SetData(const char* aData, int32_t aDataLen) {
  uint32_t length = 0;
  nsresult rv = LengthOf(aData, aDataLen, &length);
  if (NS_FAILED(rv)) return rv;
  // Copied before Clear, since aData may point into the bytes this stream already holds, which
  // Clear lets go.
  nsCString copy;
  copy.Assign(aData ? aData : "", length);
  Clear();
  mCopy = std::move(copy);
  // Taken only after the move, so that it points into the string that stays with the stream.
  mData = mCopy.get();
  mLength = length;
  mClosed = false;
  return NS_OK;
}

// Ownership passes only on success. The buffer is then freed with NS_Free on Close, on the next
// setter or with the stream.
NS_IMETHODIMP nsStringInputStream::AdoptData(char* aData, int32_t aDataLen) {
  uint32_t length = 0;
  nsresult rv = LengthOf(aData, aDataLen, &length);
  if (NS_FAILED(rv)) return rv;
  Clear();
  mAdopted = aData;
  mData = aData;
  mLength = length;
  mClosed = false;
  return NS_OK;
}

// Nothing is copied, so the caller must keep the bytes alive and unchanged until the stream is
// closed, given other data or destroyed.
NS_IMETHODIMP nsStringInputStream::ShareData(const char* aData, int32_t aDataLen) {
  uint32_t length = 0;
  nsresult rv = LengthOf(aData, aDataLen, &length);
  if (NS_FAILED(rv)) return rv;
  Clear();
  mData = aData;
  mLength = length;
  mClosed = false;
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Seek(int32_t aWhence, int64_t aOffset) {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  int64_t base;
  switch (aWhence) {
    case NS_SEEK_SET:
      base = 0;
      break;
    case NS_SEEK_CUR:
      base = mOffset;
      break;
    case NS_SEEK_END:
      base = mLength;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  // Checked before the addition so that a huge offset cannot overflow it. No valid move is lost,
  // because base lies between 0 and mLength.
  if (aOffset > int64_t(mLength) || aOffset < -int64_t(mLength)) return NS_ERROR_INVALID_ARG;
  int64_t target = base + aOffset;
  // The end itself is a valid position. With 10 bytes, -3 from the end gives 7; from position 4,
  // -5 gives -1 and is refused.
  if (target < 0 || target > int64_t(mLength)) return NS_ERROR_INVALID_ARG;
  mOffset = uint32_t(target);
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Tell(int64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = mOffset;
  return NS_OK;
}

// Only the end moves: the bytes stay in memory, but Seek can no longer reach them.
NS_IMETHODIMP nsStringInputStream::SetEOF() {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  mLength = mOffset;  // the bytes after the position are no longer offered
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = nsISupportsPrimitive::TYPE_CSTRING;
  return NS_OK;
}

// Gives the contents from the start up to mLength, whatever the position, and does not move it.
NS_IMETHODIMP nsStringInputStream::GetData(nsACString& aData) {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  aData.Assign(mData ? mData : "", mLength);
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::SetData(const nsACString& aData) {
  return SetData(aData.BeginReading(), int32_t(aData.Length()));
}

// Unlike GetData, a closed stream gives an empty string here rather than an error. The caller owns
// the returned copy.
NS_IMETHODIMP nsStringInputStream::ToString(char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = NS_strndup(mData ? mData : "", mClosed ? 0 : mLength);
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

}  // namespace

// The new stream is open but empty, so reads return 0 bytes with NS_OK until a setter supplies
// data.
already_AddRefed<nsIStringInputStream> NewStringInputStream() {
  RefPtr<nsStringInputStream> stream = new nsStringInputStream();
  nsCOMPtr<nsIStringInputStream> result = stream.get();
  return result.forget();
}

VEMTO_BUILTIN_CLASS(kStringInputStreamCID, NS_STRINGINPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsStringInputStream>);

}  // namespace vemto::core

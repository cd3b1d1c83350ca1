// Bytes written once into memory segments and read back by any number of
// readers, each from its own position. The storage object is its own writer;
// readers keep it alive, so the bytes outlive the code that wrote them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "io/StreamFactories.h"
#include "nsCOMPtr.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"
#include "nsStreamUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

// Keeps a growing byte sequence in equal-sized heap segments, with a writing side and separate
// reader objects over the same memory. Init sets the segment size and limit, GetOutputStream opens
// the writing side, Write appends at the current length, and Close ends the writing so that it can
// be opened again. A reader fetches one contiguous run at a time through BytesAt and hands it to a
// segment function. The length, the segment list and the flags are shared under the storage's
// lock, while each reader keeps its own position and holds a reference to the storage.
constexpr nsCID kStorageStreamCID = NS_STORAGESTREAM_CID;

class nsStorageStream final : public nsIStorageStream, public nsIOutputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISTORAGESTREAM
  NS_DECL_NSIOUTPUTSTREAM

  nsStorageStream() = default;

  // A borrowed view into one segment; it does not own the bytes and ends where the segment or the
  // written length ends.
  struct Run {
    const char* data = nullptr;
    uint32_t length = 0;
  };
  // The contiguous bytes at `position` (an empty run at the end). The bytes
  // stay valid while the reader holds the storage: segments are kept until
  // the storage goes, even when the length is cut, so a reader on another
  // thread never looks into freed memory.
  Run BytesAt(uint32_t position);
  // Takes the lock itself, so code that already holds mLock must read mLength directly: std::mutex
  // is not recursive.
  uint32_t Length() {
    std::lock_guard<std::mutex> lock(mLock);
    return mLength;
  }

 private:
  ~nsStorageStream() = default;
  // The caller holds mLock and has checked that length is not above mLength; this can shorten the
  // data but not extend it.
  void TruncateLocked(uint32_t length);

  std::mutex mLock;
  // Growing the vector moves the owning pointers, not the arrays they point to, so a Run handed
  // out earlier keeps its address.
  std::vector<std::unique_ptr<char[]>> mSegments;
  uint32_t mSegmentSize = 0;
  uint32_t mMaxSize = 0;  // 0: no limit
  // Both the end of the readable bytes and the place where the next Write goes. It can be less
  // than the segments could hold after a cut.
  uint32_t mLength = 0;
  bool mInitialized = false;
  // Set by GetOutputStream and cleared by Close; Write refuses while it is false, even for a
  // caller that reached nsIOutputStream by QueryInterface.
  bool mWriting = false;
};

// Both base interfaces derive from nsISupports, so the map has to name one of them,
// nsIStorageStream, as the path to it.
NS_IMPL_ADDREF(nsStorageStream)
NS_IMPL_RELEASE(nsStorageStream)
NS_INTERFACE_MAP_BEGIN(nsStorageStream)
NS_INTERFACE_MAP_ENTRY(nsIStorageStream)
NS_INTERFACE_MAP_ENTRY(nsIOutputStream)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIStorageStream)
NS_INTERFACE_MAP_END

class nsStorageInputStream final : public nsIInputStream, public nsISeekableStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM

  nsStorageInputStream(nsStorageStream* storage, uint32_t position)
      : mStorage(storage), mPosition(position) {}

 private:
  ~nsStorageInputStream() = default;
  RefPtr<nsStorageStream> mStorage;
  // Neither this nor mClosed is covered by a lock, so a single reader should be used by one thread
  // at a time; separate readers share just the storage.
  uint32_t mPosition;
  bool mClosed = false;
};

NS_IMPL_ISUPPORTS(nsStorageInputStream, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP nsStorageStream::Init(uint32_t aSegmentSize, uint32_t aMaxSize) {
  // A zero size would make the divisions in BytesAt and Write divide by zero.
  if (aSegmentSize == 0) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> lock(mLock);
  if (mInitialized) return NS_ERROR_ALREADY_INITIALIZED;
  mSegmentSize = aSegmentSize;
  mMaxSize = aMaxSize;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::GetOutputStream(int32_t aStartPosition, nsIOutputStream** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  if (mWriting) return NS_ERROR_IN_PROGRESS;  // one writer at a time
  // The sign is checked before the cast, or -1 would turn into a huge unsigned position. A start
  // equal to mLength is allowed and appends.
  if (aStartPosition < 0 || uint32_t(aStartPosition) > mLength) return NS_ERROR_INVALID_ARG;
  // Opening the writer discards everything from the start position on: with 25 bytes stored,
  // starting at 10 leaves 10, and starting at 0 leaves none.
  TruncateLocked(uint32_t(aStartPosition));
  mWriting = true;
  // The writer is the storage object itself, so the caller's reference to the stream keeps the
  // whole storage alive.
  nsCOMPtr<nsIOutputStream> self = static_cast<nsIOutputStream*>(this);
  self.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::NewInputStream(int32_t aStartPosition, nsIInputStream** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  if (aStartPosition < 0 || uint32_t(aStartPosition) > mLength) return NS_ERROR_INVALID_ARG;
  // Made while mLock is held, which works because the constructor takes a reference and stores the
  // position without calling a locking method. A reader may be opened while writing is in
  // progress, and at mLength it finds nothing until more is written.
  nsCOMPtr<nsIInputStream> reader = new nsStorageInputStream(this, uint32_t(aStartPosition));
  reader.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::GetLength(uint32_t* aLength) {
  if (!aLength) return NS_ERROR_NULL_POINTER;
  *aLength = Length();
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::SetLength(uint32_t aLength) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  if (aLength > mLength) return NS_ERROR_INVALID_ARG;
  // An open writer is not stopped by this; its next Write continues at the new, shorter length.
  TruncateLocked(aLength);
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::GetWriteInProgress(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = mWriting;
  return NS_OK;
}

void nsStorageStream::TruncateLocked(uint32_t length) {
  mLength = length;  // the segments stay and are written over again
}

nsStorageStream::Run nsStorageStream::BytesAt(uint32_t position) {
  std::lock_guard<std::mutex> lock(mLock);
  // Also covers a storage without data, whose segment size may still be zero, before the divisions
  // below.
  if (position >= mLength) return Run();
  uint32_t index = position / mSegmentSize;
  uint32_t offset = position % mSegmentSize;
  // The last segment may be partly filled. With segments of 10, a length of 25 and position 23,
  // the index is 2, the offset 3 and the end min(10, 5) = 5, so the run has 2 bytes.
  uint32_t segmentEnd = std::min(mSegmentSize, mLength - index * mSegmentSize);
  return Run{mSegments[index].get() + offset, segmentEnd - offset};
}

NS_IMETHODIMP nsStorageStream::Close() {
  std::lock_guard<std::mutex> lock(mLock);
  mWriting = false;
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::Flush() { return NS_OK; }

NS_IMETHODIMP nsStorageStream::Write(const char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  // Being open for writing implies that Init has run, so mSegmentSize is not zero below.
  if (!mWriting) return NS_BASE_STREAM_CLOSED;
  uint32_t done = 0;
  while (done < aCount) {
    if (mMaxSize && mLength >= mMaxSize) break;
    uint32_t offset = mLength % mSegmentSize;
    // At a segment boundary memory is added only if no earlier segment is left there from before a
    // cut. With segments of 10 and a length of 10, three existing segments cover 30 bytes and the
    // second is reused.
    if (offset == 0 && mSegments.size() * mSegmentSize <= mLength) {
      std::unique_ptr<char[]> segment(new (std::nothrow) char[mSegmentSize]);
      if (!segment) break;
      mSegments.push_back(std::move(segment));
    }
    // A write is split at segment ends: 15 bytes at length 8 with segments of 10 go in as 2, 10
    // and 3.
    uint32_t chunk = std::min(aCount - done, mSegmentSize - offset);
    // The check at the top of the loop keeps this difference above zero, so each pass makes
    // progress. With a limit of 25 and a length of 20, at most 5 bytes go in.
    if (mMaxSize) chunk = std::min(chunk, mMaxSize - mLength);
    memcpy(mSegments[mLength / mSegmentSize].get() + offset, aBuf + done, chunk);
    mLength += chunk;
    done += chunk;
  }
  *aResult = done;
  // Running out of room (the size limit or memory) before any byte fits is
  // a failure; a partial write reports what fitted.
  return done == 0 && aCount > 0 ? NS_ERROR_OUT_OF_MEMORY : NS_OK;
}

NS_IMETHODIMP nsStorageStream::WriteFrom(nsIInputStream* aFrom, uint32_t aCount,
                                         uint32_t* aResult) {
  if (!aFrom || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  char chunk[4096];
  while (*aResult < aCount) {
    uint32_t n = 0;
    // No lock is held while the source is read, since Write takes it for each chunk; a slow source
    // does not hold up the readers.
    nsresult rv = aFrom->Read(chunk, std::min<uint32_t>(sizeof chunk, aCount - *aResult), &n);
    if (NS_FAILED(rv)) return *aResult > 0 ? NS_OK : rv;
    if (n == 0) break;
    uint32_t written = 0;
    rv = Write(chunk, n, &written);
    *aResult += written;
    // Once some bytes are stored, a failure or a short write is reported as success with the count
    // so far; the error itself comes back only when nothing was stored.
    if (NS_FAILED(rv) || written < n) return *aResult > 0 ? NS_OK : rv;
  }
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsStorageStream::IsNonBlocking(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = false;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Close() {
  mClosed = true;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Available(uint64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  uint32_t length = mStorage->Length();
  *aResult = length > mPosition ? length - mPosition : 0;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Read(char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  // NS_CopySegmentToBuffer copies each segment into aBuf at the running offset, so a read across
  // several segments arrives in one piece.
  return ReadSegments(NS_CopySegmentToBuffer, aBuf, aCount, aResult);
}

NS_IMETHODIMP nsStorageInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                 uint32_t aCount, uint32_t* aResult) {
  if (!aResult || !aWriter) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  uint32_t done = 0;
  while (done < aCount) {
    // Asked anew for each segment, so bytes appended meanwhile are seen. BytesAt has released the
    // lock by the time aWriter runs, so aWriter may call back into the storage.
    nsStorageStream::Run run = mStorage->BytesAt(mPosition);
    if (run.length == 0) break;
    uint32_t chunk = std::min(aCount - done, run.length);
    uint32_t taken = 0;
    nsresult rv = aWriter(this, aClosure, run.data, done, chunk, &taken);
    // The writer's failure just ends the loop; the caller gets NS_OK and the count taken before
    // it, the same answer as at the end of the data.
    if (NS_FAILED(rv) || taken == 0) break;
    taken = std::min(taken, chunk);
    mPosition += taken;
    done += taken;
    if (taken < chunk) break;
  }
  *aResult = done;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::IsNonBlocking(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = true;  // everything written is there; the end is the end
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Seek(int32_t aWhence, int64_t aOffset) {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  int64_t length = mStorage->Length();
  int64_t base;
  switch (aWhence) {
    case NS_SEEK_SET:
      base = 0;
      break;
    case NS_SEEK_CUR:
      base = mPosition;
      break;
    case NS_SEEK_END:
      base = length;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  // Bounding the offset first keeps the addition below from overflowing for extreme 64-bit values.
  if (aOffset > length || aOffset < -length) return NS_ERROR_INVALID_ARG;
  int64_t target = base + aOffset;
  // The end itself is a valid target, but nothing past it. With length 100 and position 80,
  // NS_SEEK_CUR by -30 gives 50, while +30 gives 110 and is refused with the position unchanged.
  if (target < 0 || target > length) return NS_ERROR_INVALID_ARG;
  mPosition = uint32_t(target);
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Tell(int64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = mPosition;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }

}  // namespace

already_AddRefed<nsIStorageStream> NewStorageStream() {
  // Comes back without a segment size, so the caller must call Init before opening a writer or a
  // reader.
  nsCOMPtr<nsIStorageStream> storage = new nsStorageStream();
  return storage.forget();
}

VEMTO_BUILTIN_CLASS(kStorageStreamCID, NS_STORAGESTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsStorageStream>);

}  // namespace vemto::core

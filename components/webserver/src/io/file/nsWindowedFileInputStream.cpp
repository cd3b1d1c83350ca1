#include "io/file/nsWindowedFileInputStream.h"

#include <algorithm>
#include <cstring>

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"

namespace {
// The least that a load reads from the file.
constexpr uint32_t kLoadSize = 64 * 1024;
}  // namespace

nsWindowedFileInputStream::nsWindowedFileInputStream(nsIFile* aFile)
    : nsWindowedFileStream(aFile) {}

nsWindowedFileInputStream::~nsWindowedFileInputStream() { Close(); }

nsresult nsWindowedFileInputStream::Create(nsIFile* aFile, SharedFile aFd, uint64_t aSize,
                                           nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aFd);
  RefPtr<nsWindowedFileInputStream> stream = new nsWindowedFileInputStream(aFile);
  stream->Share(std::move(aFd), aSize);
  stream.forget(aStream);
  return NS_OK;
}

NS_IMPL_ADDREF(nsWindowedFileInputStream)
NS_IMPL_RELEASE(nsWindowedFileInputStream)
NS_INTERFACE_MAP_BEGIN(nsWindowedFileInputStream)
NS_INTERFACE_MAP_ENTRY(nsIInputStream)
NS_INTERFACE_MAP_ENTRY(nsISeekableStream)
NS_INTERFACE_MAP_ENTRY(vemto::webserver::FileSource)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIInputStream)
NS_INTERFACE_MAP_END

nsresult nsWindowedFileInputStream::LoadFor(uint32_t aCount) {
  if (Loaded(aCount)) return NS_OK;
  char* buffer = Buffer();
  NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
  // Small reads share one load instead of one file read each.
  const uint32_t want = std::min(LeftInWindow(), std::max(aCount, kLoadSize));
  uint32_t got = 0;
  nsresult rv = ReadAt(mOffset + mPosition, buffer + mPosition, want, &got);
  NS_ENSURE_SUCCESS(rv, rv);
  mLoadedBegin = mPosition;
  mLoadedEnd = mPosition + got;
  if (got < want) FileEndsAt(mOffset + mLoadedEnd);
  return NS_OK;
}

template <class Deliver>
nsresult nsWindowedFileInputStream::Pump(uint32_t aCount, uint32_t* aRead, Deliver&& deliver) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  nsresult rv = EnsureWindow();
  NS_ENSURE_SUCCESS(rv, rv);

  uint32_t wanted = uint32_t(std::min<uint64_t>(aCount, LeftInFile()));
  while (*aRead < wanted) {
    if (LeftInWindow() == 0) {
      rv = OpenWindow(mOffset + kWindowSize, true);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    const uint32_t chunk = std::min(LeftInWindow(), wanted - *aRead);
    uint32_t moved = 0;
    rv = deliver(chunk, &moved);
    NS_ENSURE_SUCCESS(rv, rv);
    if (moved == 0) break;
    *aRead += moved;
    mPosition += moved;
    // A file that another process shortened meanwhile ends the read where
    // it ends now.
    wanted = uint32_t(std::min<uint64_t>(wanted, *aRead + LeftInFile()));
  }
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileInputStream::Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aBuffer);
  // Straight from the file into the caller's buffer, unless the window's
  // bytes are at hand already: one copy, as a plain read makes.
  return Pump(aCount, aRead, [&](uint32_t chunk, uint32_t* moved) -> nsresult {
    char* to = aBuffer + *aRead;
    if (Loaded(chunk)) {
      memcpy(to, Buffer() + mPosition, chunk);
      *moved = chunk;
      return NS_OK;
    }
    nsresult rv = ReadAt(mOffset + mPosition, to, chunk, moved);
    NS_ENSURE_SUCCESS(rv, rv);
    if (*moved < chunk) FileEndsAt(mOffset + mPosition + *moved);
    return NS_OK;
  });
}

NS_IMETHODIMP nsWindowedFileInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                      uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aWriter);
  return Pump(aCount, aRead, [&](uint32_t chunk, uint32_t* moved) -> nsresult {
    nsresult rv = LoadFor(chunk);
    NS_ENSURE_SUCCESS(rv, rv);
    chunk = std::min(chunk, LeftInWindow());  // the file may have turned out shorter
    if (chunk == 0) return NS_OK;
    uint32_t taken = 0;
    // A writer that fails or takes nothing ends the read; its trouble is
    // not the stream's.
    if (NS_FAILED(aWriter(this, aClosure, Buffer() + mPosition, *aRead, chunk, &taken))) {
      return NS_OK;
    }
    *moved = std::min(taken, chunk);
    return NS_OK;
  });
}

NS_IMETHODIMP nsWindowedFileInputStream::Available(uint64_t* aAvailable) {
  NS_ENSURE_ARG_POINTER(aAvailable);
  if (!mFd) {
    nsresult rv = DoOpen();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aAvailable = LeftInFile();
  return NS_OK;
}

nsresult nsWindowedFileInputStream::FileSpan(PRFileDesc** aFile, uint64_t* aOffset,
                                             uint64_t* aLeft) {
  if (!mFd) {
    nsresult rv = DoOpen();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The bytes go from the file itself: a window loaded before (a probe of
  // the stream's kind reads one) would be held, unread, for as long as
  // the answer waits for its client.
  DropBuffer();
  *aFile = mFd.get();
  *aOffset = mOffset + mPosition;
  *aLeft = LeftInFile();
  return NS_OK;
}

nsresult nsWindowedFileInputStream::Advance(uint64_t aCount) {
  NS_ENSURE_TRUE(aCount <= LeftInFile(), NS_ERROR_INVALID_ARG);
  return Seek(NS_SEEK_SET, int64_t(mOffset + mPosition + aCount));
}

NS_IMETHODIMP nsWindowedFileInputStream::Close() {
  CloseStream();
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileInputStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  *aNonBlocking = false;
  return NS_OK;
}

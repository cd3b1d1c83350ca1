/*
 * Collects written bytes in the current window's buffer and sends them to the file as one range
 * when the window is left, on Flush, on Close, or before a write that does not continue the range.
 * Write and WriteFrom are thin callers of WriteSegments, which takes the bytes from a reader
 * callback; WriteBack hands the range to the base's WriteAt. SetEOF sets the length that bounds
 * later writes.
 */
#include "io/file/nsWindowedFileOutputStream.h"

#include <private/pprio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Log4Sequence.h"

namespace {

// aFromOffset is the count already written, so a copy split over windows goes on where it stopped:
// 300 bytes with 100 left in the window arrive as (0, 100), then (100, 200).
nsresult CopyFromBuffer(nsIOutputStream*, void* aClosure, char* aToSegment, uint32_t aFromOffset,
                        uint32_t aCount, uint32_t* aReadCount) {
  memcpy(aToSegment, static_cast<const char*>(aClosure) + aFromOffset, aCount);
  *aReadCount = aCount;
  return NS_OK;
}

nsresult ReadFromStream(nsIOutputStream*, void* aClosure, char* aToSegment, uint32_t,
                        uint32_t aCount, uint32_t* aReadCount) {
  return static_cast<nsIInputStream*>(aClosure)->Read(aToSegment, aCount, aReadCount);
}

}  // namespace

nsWindowedFileOutputStream::nsWindowedFileOutputStream(nsIFile* aFile)
    : nsWindowedFileStream(aFile) {}

nsWindowedFileOutputStream::~nsWindowedFileOutputStream() { Close(); }

NS_IMPL_ADDREF(nsWindowedFileOutputStream)
NS_IMPL_RELEASE(nsWindowedFileOutputStream)
NS_IMPL_QUERY_INTERFACE(nsWindowedFileOutputStream, nsIOutputStream, nsISeekableStream)

nsresult nsWindowedFileOutputStream::WriteBack() {
  if (!HasPending()) return NS_OK;
  nsresult rv =
      WriteAt(mOffset + mPendingBegin, Buffer() + mPendingBegin, mPendingEnd - mPendingBegin);
  NS_ENSURE_SUCCESS(rv, rv);
  mPendingBegin = mPendingEnd = 0;
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure,
                                                        uint32_t aCount, uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aReader);
  NS_ENSURE_ARG_POINTER(aWritten);
  *aWritten = 0;
  NS_ENSURE_TRUE(mFile, NS_BASE_STREAM_CLOSED);
  nsresult rv = EnsureWindow();
  NS_ENSURE_SUCCESS(rv, rv);

  while (aCount > 0) {
    if (LeftInWindow() == 0) {
      // Past the last window lies the end of the file, which stays.
      NS_ENSURE_TRUE(mOffset + kWindowSize < mSize, NS_ERROR_INVALID_ARG);
      rv = OpenWindow(mOffset + kWindowSize, true);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    char* buffer = Buffer();
    NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
    // The buffer is not filled from the file, so a range must hold no gap. With 100 to 200
    // pending, a write at 150 or 200 extends it; one at 300 would take 200 to 300 along as stale
    // bytes, so the old range goes out first.
    if (HasPending() && (mPosition < mPendingBegin || mPosition > mPendingEnd)) {
      rv = WriteBack();
      NS_ENSURE_SUCCESS(rv, rv);
    }
    const uint32_t chunk = std::min(LeftInWindow(), aCount);
    uint32_t given = 0;
    // A reader that fails or gives nothing (its source has ended) ends the
    // write without failing it.
    if (NS_FAILED(aReader(this, aClosure, buffer + mPosition, *aWritten, chunk, &given)) ||
        given == 0) {
      break;
    }
    given = std::min(given, chunk);
    if (!HasPending()) mPendingBegin = mPosition;
    // The maximum keeps the tail when a rewrite ends inside the range.
    mPendingEnd = std::max(mPendingEnd, mPosition + given);
    aCount -= given;
    *aWritten += given;
    mPosition += given;
  }
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileOutputStream::Write(const char* aBuffer, uint32_t aCount,
                                                uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aBuffer);
  return WriteSegments(CopyFromBuffer, const_cast<char*>(aBuffer), aCount, aWritten);
}

NS_IMETHODIMP nsWindowedFileOutputStream::WriteFrom(nsIInputStream* aSource, uint32_t aCount,
                                                    uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aSource);
  // The source reads straight into the window.
  return WriteSegments(ReadFromStream, aSource, aCount, aWritten);
}

NS_IMETHODIMP nsWindowedFileOutputStream::Flush() {
  NS_ENSURE_TRUE(mFile, NS_BASE_STREAM_CLOSED);
  return WriteBack();
}

NS_IMETHODIMP nsWindowedFileOutputStream::Close() {
  // What cannot be written now is given up with the stream, and said so.
  nsresult rv = NS_OK;
  if (HasPending()) rv = WriteBack();
  // After a failed write-back the range is still pending; forgetting it keeps CloseStream from
  // trying the same write again.
  ForgetWindow();
  CloseStream();
  return rv;
}

NS_IMETHODIMP nsWindowedFileOutputStream::SetEOF() {
  if (!mFd) {
    nsresult rv = DoOpen();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Pending bytes go out under the old length, and the next write opens the window afresh with
  // mLength taken from the new mSize.
  nsresult rv = LeaveWindow();
  NS_ENSURE_SUCCESS(rv, rv);
  const uint64_t length = mOffset + mPosition;
  if (ftruncate64(PR_FileDesc2NativeHandle(mFd.get()), off64_t(length)) != 0) {
    // Kept first, since getting the logger may change errno.
    const int error = errno;
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver.io");
    LOG4_WARN(logger, "ftruncate failed: %s", strerror(error));
    return NS_ERROR_FAILURE;
  }
  mSize = length;
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileOutputStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  *aNonBlocking = false;
  return NS_OK;
}

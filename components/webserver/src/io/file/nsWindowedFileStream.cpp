/*
 * Keeps a window's place in a file and moves bytes between the file and memory. OpenWindow and
 * LeaveWindow change the window, calling the virtual WriteBack and ForgetWindow before an old one
 * goes; ReadAt and WriteAt do the file access. mFd must be set before bytes move, by DoOpen on
 * first need or by Share. CloseStream clears mFile, which makes further opening fail, while offset
 * and position remain for Tell.
 */
#include "io/file/nsWindowedFileStream.h"

#include <private/pprio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "Log4Sequence.h"
#include "io/file/NSPRErrorToResult.h"

using vemto::webserver::NSPRFailureToResult;

nsWindowedFileStream::nsWindowedFileStream(nsIFile* aFile) : mFile(aFile) {}

nsWindowedFileStream::~nsWindowedFileStream() = default;

nsWindowedFileStream::SharedFile nsWindowedFileStream::Share(PRFileDesc* aFd) {
  return SharedFile(aFd, [](PRFileDesc* aFile) { PR_Close(aFile); });
}

nsresult nsWindowedFileStream::DoOpen() {
  NS_ENSURE_TRUE(mFile, NS_BASE_STREAM_CLOSED);
  PRFileDesc* fd = nullptr;
  nsresult rv = mFile->OpenNSPRFileDesc(OpenFlags(), 0644, &fd);
  NS_ENSURE_SUCCESS(rv, rv);
  return Adopt(fd);
}

// Owns a non-null aFd from the call on: when the size cannot be learnt, it is closed here.
nsresult nsWindowedFileStream::Adopt(PRFileDesc* aFd) {
  NS_ENSURE_ARG_POINTER(aFd);
  PRFileDesc* fd = aFd;
  PRFileInfo64 info;
  if (PR_GetOpenFileInfo64(fd, &info) != PR_SUCCESS) {
    // Taken before PR_Close, which may replace NSPR's error for this thread.
    nsresult rv = NSPRFailureToResult();
    PR_Close(fd);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  Share(Share(fd), uint64_t(std::max<PROffset64>(info.size, 0)));
  return NS_OK;
}

void nsWindowedFileStream::Share(SharedFile aFd, uint64_t aSize) {
  mFd = std::move(aFd);
  // Only this stream's writes move a descriptor; a shared one is not
  // written through, and a fresh one stands at the start.
  mDescriptorOffset = 0;
  mDescriptorPlaced = true;
  mSize = aSize;
}

nsresult nsWindowedFileStream::OpenWindow(uint64_t aIndex, bool aOpen) {
  if (!mFd) {
    nsresult rv = DoOpen();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aIndex == mOffset && mWindowInUse) return NS_OK;
  nsresult rv = LeaveWindow();
  NS_ENSURE_SUCCESS(rv, rv);

  mPosition = 0;
  mOffset = aIndex;
  // An empty file has no window to use: mLength stays 0 and LeftInWindow answers 0, which callers
  // must handle.
  if (!aOpen || mSize == 0) return NS_OK;
  NS_ENSURE_TRUE(aIndex < mSize, NS_ERROR_INVALID_ARG);
  // For a file of 0x50000 bytes, the window at 0x40000 gets a length of 0x10000.
  mLength = uint32_t(std::min<uint64_t>(mSize - aIndex, kWindowSize));
  mWindowInUse = true;
  return NS_OK;
}

nsresult nsWindowedFileStream::EnsureWindow() {
  if (mWindowInUse) return NS_OK;
  const uint32_t position = mPosition;
  nsresult rv = OpenWindow(mOffset, true);
  // The position stays where it was, whether or not the window could open.
  mPosition = position;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsWindowedFileStream::LeaveWindow() {
  if (!mWindowInUse) return NS_OK;
  // When the pending bytes cannot be written, the window stays as it is:
  // they are neither lost nor reported written.
  nsresult rv = WriteBack();
  NS_ENSURE_SUCCESS(rv, rv);
  ForgetWindow();
  mWindowInUse = false;
  mLength = 0;
  return NS_OK;
}

uint64_t nsWindowedFileStream::LeftInFile() const {
  const uint64_t position = mOffset + mPosition;
  return position < mSize ? mSize - position : 0;
}

char* nsWindowedFileStream::Buffer() {
  if (!mBuffer) mBuffer.reset(new (std::nothrow) char[kWindowSize]);
  return mBuffer.get();
}

nsresult nsWindowedFileStream::PlaceDescriptor(uint64_t aFileOffset) {
  if (mDescriptorPlaced && mDescriptorOffset == aFileOffset) return NS_OK;
  if (PR_Seek64(mFd.get(), PROffset64(aFileOffset), PR_SEEK_SET) != PROffset64(aFileOffset)) {
    return DescriptorFailed();
  }
  mDescriptorOffset = aFileOffset;
  mDescriptorPlaced = true;
  return NS_OK;
}

nsresult nsWindowedFileStream::DescriptorFailed() {
  // Forces a fresh seek before the next write, even to the offset last recorded.
  mDescriptorPlaced = false;
  return NSPRFailureToResult();
}

nsresult nsWindowedFileStream::ReadAt(uint64_t aFileOffset, char* aBuffer, uint32_t aCount,
                                      uint32_t* aRead) {
  *aRead = 0;
  const int fd = PR_FileDesc2NativeHandle(mFd.get());
  // pread may return fewer bytes than asked before the end, so only 0 counts as the end.
  while (*aRead < aCount) {
    const ssize_t n = pread(fd, aBuffer + *aRead, aCount - *aRead, off_t(aFileOffset + *aRead));
    if (n < 0 && errno == EINTR) continue;
    // NSPR has no positional read to name the failure; a file that cannot
    // be read at all fails on open, where the reason is told.
    if (n < 0) return NS_ERROR_FAILURE;
    if (n == 0) break;  // the end of the file
    *aRead += uint32_t(n);
  }
  return NS_OK;
}

nsresult nsWindowedFileStream::WriteAt(uint64_t aFileOffset, const char* aBuffer, uint32_t aCount) {
  nsresult rv = PlaceDescriptor(aFileOffset);
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t written = 0;
  while (written < aCount) {
    PRInt32 n = PR_Write(mFd.get(), aBuffer + written, PRInt32(aCount - written));
    // Earlier pieces are in the file by now, but the caller's pending range is untouched, so a
    // retry writes it whole again.
    if (n < 0) return DescriptorFailed();
    if (n == 0) {
      mDescriptorPlaced = false;
      return NS_ERROR_FAILURE;
    }
    written += uint32_t(n);
    // Kept in step so that a range following directly needs no seek: after 0x40000 bytes at 0, a
    // write at 0x40000 skips it.
    mDescriptorOffset += uint64_t(n);
  }
  return NS_OK;
}

void nsWindowedFileStream::FileEndsAt(uint64_t aEnd) {
  mSize = aEnd;
  if (mWindowInUse) {
    // The length can only shrink: with the window at 0x40000 and length 0x40000, an end at 0x50000
    // leaves 0x10000, one at 0x30000 leaves 0.
    mLength = aEnd > mOffset ? uint32_t(std::min<uint64_t>(aEnd - mOffset, mLength)) : 0;
  }
}

nsresult nsWindowedFileStream::CloseStream() {
  // Must come before mFd and mBuffer are dropped, as the write needs both.
  nsresult rv = mWindowInUse ? WriteBack() : NS_OK;
  ForgetWindow();
  mWindowInUse = false;
  mLength = 0;
  mFd = nullptr;
  mDescriptorPlaced = false;
  mFile = nullptr;
  mBuffer.reset();
  return rv;
}

NS_IMETHODIMP nsWindowedFileStream::Seek(int32_t aWhence, int64_t aOffset) {
  if (!mFd) {
    nsresult rv = DoOpen();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  int64_t base = 0;
  switch (aWhence) {
    case NS_SEEK_SET:
      break;
    case NS_SEEK_CUR:
      base = int64_t(mOffset + mPosition);
      break;
    case NS_SEEK_END:
      base = int64_t(mSize);
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, aOffset, &target) || target < 0) return NS_ERROR_INVALID_ARG;

  // kWindowSize is a power of two, so the masks split the target: 0x50010 gives offset 0x40000 and
  // position 0x10010. mPosition is set last because a new window resets it to 0; if the old window
  // cannot be written back, the position stays.
  nsresult rv = OpenWindow(uint64_t(target) & ~uint64_t(kWindowSize - 1), false);
  NS_ENSURE_SUCCESS(rv, rv);
  mPosition = uint32_t(uint64_t(target) & (kWindowSize - 1));
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileStream::Tell(int64_t* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = int64_t(mOffset + mPosition);
  return NS_OK;
}

NS_IMETHODIMP nsWindowedFileStream::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }

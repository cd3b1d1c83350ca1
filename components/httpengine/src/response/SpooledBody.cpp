/*
 * Gathers a response body in memory and, once 64 KB are waiting, moves it to an unnamed temporary
 * file, then gives the whole back as one input stream. The caller appends to Text(), calls Flush
 * between pieces and Finish last. A body that stayed small comes back as a string stream;
 * otherwise the remaining text follows the rest into the file, and the descriptor passes to a
 * SpoolInputStream, which reads and closes it. mFile tells the two cases apart: -1 means that no
 * file is open.
 */
#include "response/SpooledBody.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Log4Sequence.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIFile.h"
#include "nsStreamUtils.h"
#include "vemto/NSPRErrors.h"

namespace vemto::httpengine {

namespace {

// The file's bytes from its start; the descriptor is closed with the
// stream, which removes the nameless file.
class SpoolInputStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

  SpoolInputStream(int aFile, uint64_t aLength) : mFile(aFile), mLeft(aLength) {}

 private:
  ~SpoolInputStream() { (void)Close(); }

  int mFile;
  // Bytes still to be read. It bounds the reads, and Available answers from it without asking the
  // system.
  uint64_t mLeft;
};

NS_IMPL_ISUPPORTS(SpoolInputStream, nsIInputStream)

NS_IMETHODIMP SpoolInputStream::Close() {
  if (mFile >= 0) ::close(mFile);
  mFile = -1;
  return NS_OK;
}

NS_IMETHODIMP SpoolInputStream::Available(uint64_t* aAvailable) {
  NS_ENSURE_ARG_POINTER(aAvailable);
  if (mFile < 0) return NS_BASE_STREAM_CLOSED;
  *aAvailable = mLeft;
  return NS_OK;
}

NS_IMETHODIMP SpoolInputStream::Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  if (mFile < 0) return NS_BASE_STREAM_CLOSED;
  const size_t wanted = size_t(std::min<uint64_t>(aCount, mLeft));
  // Zero bytes with NS_OK is the normal end of the stream. A read() of 0 further down is
  // different: it comes while mLeft still promises bytes.
  if (wanted == 0) return NS_OK;
  ssize_t got;
  do {
    got = ::read(mFile, aBuffer, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return vemto::NSResultFromErrno(errno);
  // A file cut short under the server would send a body shorter than its
  // announced length: the answer fails instead.
  if (got == 0) return NS_ERROR_FILE_CORRUPTED;
  mLeft -= uint64_t(got);
  *aRead = uint32_t(got);
  return NS_OK;
}

NS_IMETHODIMP SpoolInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                             uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  char buffer[16384];
  uint32_t got = 0;
  nsresult rv = Read(buffer, std::min<uint32_t>(aCount, sizeof buffer), &got);
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t offset = 0;
  // The writer may stop early. With 16384 bytes read and 10000 taken, the file position goes back
  // by 6384 and mLeft grows by 6384, so the next read begins at the first byte not taken.
  while (offset < got) {
    uint32_t taken = 0;
    if (NS_FAILED(aWriter(this, aClosure, buffer + offset, *aRead, got - offset, &taken)) ||
        taken == 0) {
      break;
    }
    offset += taken;
    *aRead += taken;
  }
  // What the writer did not take is read again next time.
  if (offset < got) {
    (void)::lseek(mFile, -off_t(got - offset), SEEK_CUR);
    mLeft += got - offset;
  }
  return NS_OK;
}

NS_IMETHODIMP SpoolInputStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  *aNonBlocking = false;
  return NS_OK;
}

// A file with no name in the temporary folder: nothing is left behind
// however the server ends.
nsresult OpenNamelessFile(int& aFile) {
  nsCOMPtr<nsIFile> folder;
  nsresult rv = NS_GetSpecialDirectory(NS_OS_TEMP_DIR, getter_AddRefs(folder));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString path;
  rv = folder->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // O_TMPFILE makes a file without a directory entry, which the kernel frees with its last
  // descriptor. The open fails where the folder's file system does not support it.
  aFile = ::open(path.get(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (aFile < 0) return vemto::NSResultFromErrno(errno);
  return NS_OK;
}

}  // namespace

SpooledBody::~SpooledBody() {
  if (mFile >= 0) ::close(mFile);
}

// The limit itself already goes out: 65535 bytes stay in memory, 65536 are written.
nsresult SpooledBody::Flush() { return mText.Length() < kMemoryBytes ? NS_OK : WriteOut(); }

nsresult SpooledBody::WriteOut() {
  if (mFile < 0) {
    nsresult rv = OpenNamelessFile(mFile);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  const char* data = mText.BeginReading();
  size_t left = mText.Length();
  while (left > 0) {
    const ssize_t written = ::write(mFile, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return vemto::NSResultFromErrno(errno);
    data += written;
    left -= size_t(written);
    mWritten += uint64_t(written);
  }
  mText.Truncate();
  return NS_OK;
}

nsresult SpooledBody::Finish(nsIInputStream** aBody, uint64_t* aLength) {
  NS_ENSURE_ARG_POINTER(aBody);
  NS_ENSURE_ARG_POINTER(aLength);
  if (mFile < 0) {
    nsresult rv = NS_NewCStringInputStream(aBody, mText);
    NS_ENSURE_SUCCESS(rv, rv);
    *aLength = mText.Length();
    mText.Truncate();
    return NS_OK;
  }
  // Text added since the last Flush is still in memory and has to reach the file before the
  // position goes back to its start.
  nsresult rv = WriteOut();
  NS_ENSURE_SUCCESS(rv, rv);
  if (::lseek(mFile, 0, SEEK_SET) != 0) return vemto::NSResultFromErrno(errno);
  nsCOMPtr<nsIInputStream> body = new SpoolInputStream(mFile, mWritten);
  body.forget(aBody);
  *aLength = mWritten;
  // The stream owns the descriptor now; left here, it would be closed a second time by the
  // destructor.
  mFile = -1;
  mWritten = 0;
  return NS_OK;
}

}  // namespace vemto::httpengine

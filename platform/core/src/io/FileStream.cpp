// Input and output streams over local files. Both seek; neither hands out
// segments (callers that want segments wrap them in a buffered stream).
#include <prio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/ErrnoToNsresult.h"
#include "io/FileStream.h"
#include "io/StreamFactories.h"
#include "nsCOMPtr.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsISeekableStream.h"
#include "nsStreamUtils.h"
#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

constexpr nsCID kFileInputStreamCID = NS_LOCALFILEINPUTSTREAM_CID;
constexpr nsCID kFileOutputStreamCID = NS_LOCALFILEOUTPUTSTREAM_CID;

// What both streams share: the descriptor's state (which closes itself),
// and seeking on it.
class FileStreamBase : public nsISeekableStream {
 public:
  NS_DECL_NSISEEKABLESTREAM

 protected:
  ~FileStreamBase() = default;

  FileDescriptorState mFile;
};

NS_IMETHODIMP FileStreamBase::Seek(int32_t aWhence, int64_t aOffset) {
  return mFile.Seek(aWhence, aOffset);
}
NS_IMETHODIMP FileStreamBase::Tell(int64_t* aResult) { return mFile.Tell(aResult); }
NS_IMETHODIMP FileStreamBase::SetEOF() { return mFile.SetEOF(); }

class nsFileInputStream final : public nsIFileInputStream, public FileStreamBase {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIFILEINPUTSTREAM

  nsFileInputStream() = default;

 private:
  ~nsFileInputStream() = default;
};

NS_IMPL_ISUPPORTS(nsFileInputStream, nsIFileInputStream, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP nsFileInputStream::Init(nsIFile* aFile, int32_t aIoFlags, int32_t aPerm,
                                      int32_t aBehaviorFlags) {
  return mFile.Init(aFile, aIoFlags, aPerm, aBehaviorFlags, PR_RDONLY);
}

NS_IMETHODIMP nsFileInputStream::Close() { return mFile.Close(); }

NS_IMETHODIMP nsFileInputStream::Available(uint64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (mFile.ClosedAtEnd()) return NS_OK;
  int fd;
  nsresult rv = mFile.Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  struct stat st;
  if (::fstat(fd, &st) != 0) return NSResultFromErrno(errno);
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return NSResultFromErrno(errno);
  *aResult = st.st_size > pos ? uint64_t(st.st_size - pos) : 0;
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::Read(char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  if (mFile.ClosedAtEnd()) return NS_OK;
  int fd;
  nsresult rv = mFile.Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  ssize_t n;
  do {
    n = ::read(fd, aBuf, aCount);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return NSResultFromErrno(errno);
  *aResult = uint32_t(n);
  if (n == 0 && aCount > 0 && (mFile.Behavior() & CLOSE_ON_EOF)) mFile.CloseAtEnd();
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsFileInputStream::IsNonBlocking(bool* aResult) {
  return AnswerValue(aResult, false);
}

class nsFileOutputStream final : public nsIFileOutputStream, public FileStreamBase {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIFILEOUTPUTSTREAM

  nsFileOutputStream() = default;

 private:
  ~nsFileOutputStream() = default;
};

NS_IMPL_ISUPPORTS(nsFileOutputStream, nsIFileOutputStream, nsIOutputStream, nsISeekableStream)

NS_IMETHODIMP nsFileOutputStream::Init(nsIFile* aFile, int32_t aIoFlags, int32_t aPerm,
                                       int32_t aBehaviorFlags) {
  return mFile.Init(aFile, aIoFlags, aPerm, aBehaviorFlags,
                    PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE);
}

NS_IMETHODIMP nsFileOutputStream::Close() { return mFile.Close(); }

NS_IMETHODIMP nsFileOutputStream::Flush() {
  int fd;
  return mFile.Descriptor(&fd);  // writes go to the file at once: nothing is held here
}

NS_IMETHODIMP nsFileOutputStream::Write(const char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  int fd;
  nsresult rv = mFile.Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  uint32_t done = 0;
  while (done < aCount) {
    ssize_t n = ::write(fd, aBuf + done, aCount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;  // report what reached the file; the next write fails
      return NSResultFromErrno(errno);
    }
    done += uint32_t(n);
  }
  *aResult = done;
  return NS_OK;
}

NS_IMETHODIMP nsFileOutputStream::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsFileOutputStream::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsFileOutputStream::IsNonBlocking(bool* aResult) {
  return AnswerValue(aResult, false);
}

}  // namespace

already_AddRefed<nsIFileInputStream> NewFileInputStream() {
  nsCOMPtr<nsIFileInputStream> stream = new nsFileInputStream();
  return stream.forget();
}

already_AddRefed<nsIFileOutputStream> NewFileOutputStream() {
  nsCOMPtr<nsIFileOutputStream> stream = new nsFileOutputStream();
  return stream.forget();
}

VEMTO_BUILTIN_CLASS(kFileInputStreamCID, NS_LOCALFILEINPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsFileInputStream>);
VEMTO_BUILTIN_CLASS(kFileOutputStreamCID, NS_LOCALFILEOUTPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsFileOutputStream>);

}  // namespace vemto::core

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
// opening it with the stream's default flags, closing it, seeking on it, and
// never blocking.
template <class Interface, int32_t kDefaultFlags>
class FileStreamBase : public Interface, public nsISeekableStream {
 public:
  NS_IMETHOD Init(nsIFile* aFile, int32_t aIoFlags, int32_t aPerm,
                  int32_t aBehaviorFlags) override {
    // The caller's flags and the stream's own default go down together; the default is read-only
    // for input, and write, create and truncate for output.
    return mFile.Init(aFile, aIoFlags, aPerm, aBehaviorFlags, kDefaultFlags);
  }
  NS_IMETHOD Close() override { return mFile.Close(); }
  // False declares a blocking stream: Read and Write may hold the calling thread until the system
  // call returns.
  NS_IMETHOD IsNonBlocking(bool* aResult) override { return AnswerValue(aResult, false); }
  NS_IMETHOD Seek(int32_t aWhence, int64_t aOffset) override {
    return mFile.Seek(aWhence, aOffset);
  }
  NS_IMETHOD Tell(int64_t* aResult) override { return mFile.Tell(aResult); }
  NS_IMETHOD SetEOF() override { return mFile.SetEOF(); }

 protected:
  // Protected and not virtual: the final classes below are deleted as themselves by their own
  // Release, not through this base.
  ~FileStreamBase() = default;

  FileDescriptorState mFile;
};

class nsFileInputStream final : public FileStreamBase<nsIFileInputStream, PR_RDONLY> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // The rest of nsIInputStream.
  NS_IMETHOD Available(uint64_t* aResult) override;
  NS_IMETHOD Read(char* aBuf, uint32_t aCount, uint32_t* aResult) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  ~nsFileInputStream() = default;
};

NS_IMPL_ISUPPORTS(nsFileInputStream, nsIFileInputStream, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP nsFileInputStream::Available(uint64_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  // A stream that closed itself at the end of the file still answers 0 bytes with success, instead
  // of going on to ask for a descriptor.
  if (mFile.ClosedAtEnd()) return NS_OK;
  int fd;
  nsresult rv = mFile.Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  struct stat st;
  if (::fstat(fd, &st) != 0) return NSResultFromErrno(errno);
  // Moving by 0 from the current position only reads it. A descriptor that cannot seek, such as a
  // pipe, fails here, so Available needs a seekable file. In a file of 100 bytes at position 40
  // the answer is 60; at position 120, after a seek past the end, it is 0, as the comparison keeps
  // the subtraction from wrapping round.
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return NSResultFromErrno(errno);
  *aResult = st.st_size > pos ? uint64_t(st.st_size - pos) : 0;
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::Read(char* aBuf, uint32_t aCount, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = 0;
  // A null buffer is fine when nothing is asked for.
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  if (mFile.ClosedAtEnd()) return NS_OK;
  int fd;
  nsresult rv = mFile.Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  ssize_t n;
  // A signal that arrives before any byte is read makes read fail with EINTR; that is no error of
  // the file, so the call is repeated.
  do {
    n = ::read(fd, aBuf, aCount);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return NSResultFromErrno(errno);
  *aResult = uint32_t(n);
  // Only a read that asked for bytes and got none marks the end; without the aCount test, an empty
  // request would close the stream early. With 10 bytes left and a request for 16, the first Read
  // returns 10 and leaves the file open, and the next returns 0 and closes it. CloseAtEnd, unlike
  // Close, is what ClosedAtEnd reports, so later reads keep answering 0 with success.
  if (n == 0 && aCount > 0 && (mFile.Behavior() & CLOSE_ON_EOF)) mFile.CloseAtEnd();
  return NS_OK;
}

class nsFileOutputStream final
    : public FileStreamBase<nsIFileOutputStream, PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // The rest of nsIOutputStream.
  NS_IMETHOD Flush() override;
  NS_IMETHOD Write(const char* aBuf, uint32_t aCount, uint32_t* aResult) override;
  NS_IMETHOD WriteFrom(nsIInputStream*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  ~nsFileOutputStream() = default;
};

NS_IMPL_ISUPPORTS(nsFileOutputStream, nsIFileOutputStream, nsIOutputStream, nsISeekableStream)

NS_IMETHODIMP nsFileOutputStream::Flush() {
  int fd;
  // Only the status matters here, so a stream without a usable descriptor reports it. No fsync is
  // made: success does not mean that the data would survive a power cut.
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
  // write may take fewer bytes than offered. If it takes 6 of 10, the next pass offers the
  // remaining 4 from aBuf + 6. A count of 0 skips the loop and succeeds with 0 written.
  while (done < aCount) {
    ssize_t n = ::write(fd, aBuf + done, aCount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after 6 of 10 bytes thus returns NS_OK with 6 in aResult, so callers must compare
      // the count and not just check the status.
      if (done > 0) break;  // report what reached the file; the next write fails
      return NSResultFromErrno(errno);
    }
    done += uint32_t(n);
  }
  *aResult = done;
  return NS_OK;
}

}  // namespace

// The nsCOMPtr takes the first reference and forget passes it to the caller without releasing it.
// The stream has no file yet: the caller must call Init on it.
already_AddRefed<nsIFileInputStream> NewFileInputStream() {
  nsCOMPtr<nsIFileInputStream> stream = new nsFileInputStream();
  return stream.forget();
}

already_AddRefed<nsIFileOutputStream> NewFileOutputStream() {
  nsCOMPtr<nsIFileOutputStream> stream = new nsFileOutputStream();
  return stream.forget();
}

// The same classes can also be had by contract ID, and streams made that way need Init just the
// same.
VEMTO_BUILTIN_CLASS(kFileInputStreamCID, NS_LOCALFILEINPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsFileInputStream>);
VEMTO_BUILTIN_CLASS(kFileOutputStreamCID, NS_LOCALFILEOUTPUTSTREAM_CONTRACTID,
                    vemto::MakeEachTime<nsFileOutputStream>);

}  // namespace vemto::core

#include <fcntl.h>
#include <prio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/ErrnoToNsresult.h"
#include "io/FileStream.h"
#include "nsIFileInputStream.h"
#include "nsISeekableStream.h"
#include "nsString.h"

namespace vemto::core {
namespace {

// The NSPR open flags that callers pass, as POSIX flags.
int PosixFlags(int32_t prFlags) {
  int flags = 0;
  if (prFlags & PR_RDWR)
    flags = O_RDWR;
  else if (prFlags & PR_WRONLY)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  if (prFlags & PR_CREATE_FILE) flags |= O_CREAT;
  if (prFlags & PR_APPEND) flags |= O_APPEND;
  if (prFlags & PR_TRUNCATE) flags |= O_TRUNC;
  if (prFlags & PR_SYNC) flags |= O_SYNC;
  if (prFlags & PR_EXCL) flags |= O_EXCL;
  return flags | O_CLOEXEC;
}

}  // namespace

nsresult FileDescriptorState::Init(nsIFile* file, int32_t ioFlags, int32_t perm,
                                   int32_t behaviorFlags, int32_t defaultFlags) {
  if (!file) return NS_ERROR_NULL_POINTER;
  if (mFd >= 0 || mDeferred) return NS_ERROR_ALREADY_INITIALIZED;
  nsAutoCString path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  mPath.assign(path.get(), path.Length());
  mOpenFlags = PosixFlags(ioFlags == -1 ? defaultFlags : ioFlags);
  mMode = perm == -1 ? 0664 : perm;
  mBehavior = behaviorFlags;
  if (behaviorFlags & nsIFileInputStream::DEFER_OPEN) {
    mDeferred = true;
    return NS_OK;
  }
  return Open();
}

nsresult FileDescriptorState::Open() {
  int fd;
  do {
    fd = ::open(mPath.c_str(), mOpenFlags, mMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NSResultFromErrno(errno);
  mFd = fd;
  mDeferred = false;
  mClosedAtEnd = false;
  return NS_OK;
}

nsresult FileDescriptorState::Descriptor(int* fd) {
  if (mFd < 0 && mDeferred) {
    nsresult rv = Open();
    if (NS_FAILED(rv)) return rv;
  }
  if (mFd < 0) return NS_BASE_STREAM_CLOSED;
  *fd = mFd;
  return NS_OK;
}

nsresult FileDescriptorState::Close() {
  mDeferred = false;
  if (mFd < 0) return NS_OK;
  int fd = mFd;
  mFd = -1;
  nsresult rv = ::close(fd) == 0 ? NS_OK : NSResultFromErrno(errno);
  if (mBehavior & nsIFileInputStream::DELETE_ON_CLOSE) ::unlink(mPath.c_str());
  return rv;
}

void FileDescriptorState::CloseAtEnd() {
  // The file stays where it is: deleting belongs to the stream's own close.
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mClosedAtEnd = true;
}

nsresult FileDescriptorState::Seek(int32_t whence, int64_t offset) {
  if (mClosedAtEnd && (mBehavior & nsIFileInputStream::REOPEN_ON_REWIND)) {
    nsresult rv = Open();
    if (NS_FAILED(rv)) return rv;
  }
  int fd;
  nsresult rv = Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  int posixWhence;
  switch (whence) {
    case nsISeekableStream::NS_SEEK_SET:
      posixWhence = SEEK_SET;
      break;
    case nsISeekableStream::NS_SEEK_CUR:
      posixWhence = SEEK_CUR;
      break;
    case nsISeekableStream::NS_SEEK_END:
      posixWhence = SEEK_END;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  if (::lseek(fd, off_t(offset), posixWhence) < 0) return NSResultFromErrno(errno);
  return NS_OK;
}

nsresult FileDescriptorState::Tell(int64_t* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  int fd;
  nsresult rv = Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return NSResultFromErrno(errno);
  *result = pos;
  return NS_OK;
}

nsresult FileDescriptorState::SetEOF() {
  int fd;
  nsresult rv = Descriptor(&fd);
  if (NS_FAILED(rv)) return rv;
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) return NSResultFromErrno(errno);
  return NS_OK;
}

}  // namespace vemto::core

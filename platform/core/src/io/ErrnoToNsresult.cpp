#include "io/ErrnoToNsresult.h"

#include <prerror.h>

#include <cerrno>

#include "vemto/FailureCodes.h"
#include "vemto/NSPRErrors.h"

namespace vemto {

nsresult NSResultFromErrno(int err) {
  switch (err) {
    case 0:
      return NS_OK;
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return NS_ERROR_FILE_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case ENOTDIR:
      // A path component is not a directory; copy and move report a
      // destination that is not one as NS_ERROR_FILE_DESTINATION_NOT_DIR.
      return NS_ERROR_FILE_NOT_DIRECTORY;
    case EISDIR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    case ENOTEMPTY:
      return NS_ERROR_FILE_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case ENAMETOOLONG:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    case EROFS:
      return NS_ERROR_FILE_READ_ONLY;
    case ELOOP:
      return NS_ERROR_FILE_UNRESOLVABLE_SYMLINK;
    case EFBIG:
      return NS_ERROR_FILE_TOO_BIG;
    case ETXTBSY:
    case EBUSY:
      return NS_ERROR_FILE_IS_LOCKED;
    case EXDEV:
      // Callers that can move across file systems copy instead; anyone who
      // still sees this could not.
      return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
    case ENOMEM:
      return NS_ERROR_OUT_OF_MEMORY;
    case EMFILE:
    case ENFILE:
      // Descriptors are spent for now: the call may well work later, which
      // a caller answering a client says (503 rather than a failure).
      return NS_ERROR_RESOURCES_SPENT;
    case EAGAIN:
      return NS_BASE_STREAM_WOULD_BLOCK;
    case EINVAL:
      return NS_ERROR_INVALID_ARG;
    case EBADF:
      return NS_BASE_STREAM_CLOSED;
    default:
      return NS_ERROR_FAILURE;
  }
}

}  // namespace vemto

namespace vemto::core {

nsresult NSResultFromNSPRError() {
  if (int os = PR_GetOSError()) return NSResultFromErrno(os);
  return vemto::NSResultFromNSPRCode(PR_GetError());
}

}  // namespace vemto::core

namespace vemto {

nsresult NSResultFromNSPRCode(PRErrorCode code) {
  switch (code) {
    case PR_OUT_OF_MEMORY_ERROR:
      return NS_ERROR_OUT_OF_MEMORY;
    case PR_PROC_DESC_TABLE_FULL_ERROR:
    case PR_SYS_DESC_TABLE_FULL_ERROR:
      return NS_ERROR_RESOURCES_SPENT;
    case PR_WOULD_BLOCK_ERROR:
      return NS_BASE_STREAM_WOULD_BLOCK;
    case PR_NO_ACCESS_RIGHTS_ERROR:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case PR_FILE_IS_LOCKED_ERROR:
      return NS_ERROR_FILE_IS_LOCKED;
    case PR_FILE_TOO_BIG_ERROR:
      return NS_ERROR_FILE_TOO_BIG;
    case PR_NO_DEVICE_SPACE_ERROR:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case PR_IS_DIRECTORY_ERROR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    case PR_LOOP_ERROR:
      return NS_ERROR_FILE_UNRESOLVABLE_SYMLINK;
    case PR_NAME_TOO_LONG_ERROR:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    case PR_FILE_NOT_FOUND_ERROR:
      return NS_ERROR_FILE_NOT_FOUND;
    case PR_NOT_DIRECTORY_ERROR:
      return NS_ERROR_FILE_NOT_DIRECTORY;
    case PR_READ_ONLY_FILESYSTEM_ERROR:
      return NS_ERROR_FILE_READ_ONLY;
    case PR_DIRECTORY_NOT_EMPTY_ERROR:
      return NS_ERROR_FILE_DIR_NOT_EMPTY;
    case PR_FILE_EXISTS_ERROR:
      return NS_ERROR_FILE_ALREADY_EXISTS;
    case PR_NO_MORE_FILES_ERROR:
      return NS_OK;
    default:
      return NS_ERROR_FAILURE;
  }
}

}  // namespace vemto

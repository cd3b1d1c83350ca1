// Reading a file's information for the file storage's entries.
#include <cerrno>

#include "Log4Sequence.h"
#include "io/file/FileInfoAt.h"
#include "io/nsWebserverFileIOProvider.h"
#include "vemto/NSPRErrors.h"

nsresult nsWebserverFileIOProvider::OpenFileInfo64(nsIFile* aFile, PRFileInfo64& aInfo,
                                                   bool& aExists,
                                                   vemto::webserver::FileIdentity* aIdentity) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return NativeFileInfo64(path.get(), aInfo, aExists, aIdentity);
}

nsresult nsWebserverFileIOProvider::NativeFileInfo64(const char* aPath, PRFileInfo64& aInfo,
                                                     bool& aExists,
                                                     vemto::webserver::FileIdentity* aIdentity) {
  if (vemto::webserver::FileInfoAt(AT_FDCWD, aPath, aInfo, aIdentity)) {
    aExists = true;
    return NS_OK;
  }
  const int error = errno;
  aInfo.type = PR_FILE_OTHER;
  aInfo.size = -1;
  aInfo.creationTime = kUnsetTime;
  aInfo.modifyTime = kUnsetTime;
  // A path through a file names nothing, like a path through a missing
  // directory: both are missing, so that a request for one gets "not found".
  // So does a name longer than the file system takes: such a file cannot
  // exist (the deletion marker of a long name among them).
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) {
    aExists = false;
    return NS_OK;
  }
  // A folder on the way that the server may not search is a refusal (403),
  // not a failure of the server.
  return vemto::NSResultFromErrno(error);
}

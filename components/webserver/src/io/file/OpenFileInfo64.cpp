// Reading a file's information for the file storage's entries.
#include <prerror.h>

#include "Log4Sequence.h"
#include "io/nsWebserverFileIOProvider.h"

nsresult nsWebserverFileIOProvider::OpenFileInfo64(nsIFile* aFile, PRFileInfo64& aInfo,
                                                   bool& aExists) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);

  if (PR_GetFileInfo64(path.get(), &aInfo) == PR_SUCCESS) {
    aExists = true;
    return NS_OK;
  }
  aInfo.type = PR_FILE_OTHER;
  aInfo.size = -1;
  aInfo.creationTime = kUnsetTime;
  aInfo.modifyTime = kUnsetTime;
  // A path through a file names nothing, like a path through a missing
  // directory: both are missing, so that a request for one gets "not found".
  // So does a name longer than the file system takes: such a file cannot
  // exist (the deletion marker of a long name among them).
  const PRErrorCode error = PR_GetError();
  if (error == PR_FILE_NOT_FOUND_ERROR || error == PR_NOT_DIRECTORY_ERROR ||
      error == PR_NAME_TOO_LONG_ERROR) {
    aExists = false;
    return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

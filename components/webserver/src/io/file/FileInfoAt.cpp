#include "io/file/FileInfoAt.h"

namespace vemto::webserver {

namespace {

// Whole seconds, as NSPR reads them: entity tags and dates made from a
// listing's child match those of a lookup.
PRTime Microseconds(const timespec& aTime) { return PRTime(aTime.tv_sec) * PR_USEC_PER_SEC; }

}  // namespace

void FileInfoOf(const struct stat& aStatus, PRFileInfo64& aInfo) {
  aInfo.type = S_ISREG(aStatus.st_mode)   ? PR_FILE_FILE
               : S_ISDIR(aStatus.st_mode) ? PR_FILE_DIRECTORY
                                          : PR_FILE_OTHER;
  aInfo.size = aStatus.st_size;
  aInfo.modifyTime = Microseconds(aStatus.st_mtim);
  aInfo.creationTime = Microseconds(aStatus.st_ctim);
}

bool FileInfoAt(int aDirectory, const char* aName, PRFileInfo64& aInfo, FileIdentity* aIdentity) {
  struct stat status {};
  if (fstatat(aDirectory, aName, &status, 0) != 0) return false;
  FileInfoOf(status, aInfo);
  if (aIdentity) *aIdentity = FileIdentity::Of(status);
  return true;
}

}  // namespace vemto::webserver

#include "io/file/FileInfoAt.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vemto::webserver {

namespace {

// Whole seconds, as NSPR reads them: entity tags and dates made from a
// listing's child match those of a lookup.
PRTime Microseconds(const timespec& aTime) { return PRTime(aTime.tv_sec) * PR_USEC_PER_SEC; }

}  // namespace

bool FileInfoAt(int aDirectory, const char* aName, PRFileInfo64& aInfo) {
  struct stat status {};
  if (fstatat(aDirectory, aName, &status, 0) != 0) return false;
  aInfo.type = S_ISREG(status.st_mode)   ? PR_FILE_FILE
               : S_ISDIR(status.st_mode) ? PR_FILE_DIRECTORY
                                         : PR_FILE_OTHER;
  aInfo.size = status.st_size;
  aInfo.modifyTime = Microseconds(status.st_mtim);
  aInfo.creationTime = Microseconds(status.st_ctim);
  return true;
}

}  // namespace vemto::webserver

// Reading a file's information as the storage's entries keep it: by whole
// path for a lookup, relative to the open directory for a listing's child
// (a listing of a thousand files then walks one name per child instead of
// its whole path).
#ifndef IO_FILE_FILEINFOAT_H
#define IO_FILE_FILEINFOAT_H

#include <fcntl.h>
#include <prio.h>

#include "io/file/FileIdentity.h"

namespace vemto::webserver {

// What `status` says, as PR_GetFileInfo64 reads it: times in whole seconds,
// as microseconds (the last change of the data, and of the file's status as
// its creation time).
void FileInfoOf(const struct stat& status, PRFileInfo64& info);

// The information of `name` relative to the open `directory` (AT_FDCWD and
// an absolute path for a whole path), symbolic links followed, and which
// file it is when `identity` is given. False when it cannot be read; errno
// says why.
bool FileInfoAt(int directory, const char* name, PRFileInfo64& info,
                FileIdentity* identity = nullptr);

}  // namespace vemto::webserver

#endif

// The information of a directory's child, read relative to the open
// directory: a listing of a thousand files then walks one name per child
// instead of its whole path.
#ifndef IO_FILE_FILEINFOAT_H
#define IO_FILE_FILEINFOAT_H

#include <prio.h>

namespace vemto::webserver {

// As PR_GetFileInfo64 reads it (symbolic links followed; times in whole
// seconds, as microseconds: the last change of the data, and of the file's
// status as its creation time). False when it cannot be read; errno says why.
bool FileInfoAt(int directory, const char* name, PRFileInfo64& info);

}  // namespace vemto::webserver

#endif

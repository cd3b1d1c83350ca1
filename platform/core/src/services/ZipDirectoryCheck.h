// What the end of a zip file declares about its central directory, checked
// before the directory is read: libzip reads the whole directory when it
// opens an archive, so an archive declaring too many members, or a
// directory that cannot lie where it says, is refused before any of it is
// read (one read of the file's tail, and for each end record of the zip64
// locator before it and the record it points to, if any).
#ifndef VEMTO_ZIPDIRECTORYCHECK_H
#define VEMTO_ZIPDIRECTORYCHECK_H

#include <cstdint>

#include "nscore.h"

namespace vemto::zip {

// `aDescriptor`: the open zip file of `aFileSize` bytes. NS_OK when some
// end-of-central-directory record in its tail declares a directory that
// fits between the start of the file and that record, with room for its
// members (46 bytes each at the least), and no such record declares more
// than `aMaxMembers`; NS_ERROR_FILE_CORRUPTED otherwise, and what the
// system's error makes of a failure to read the file (never a refusal: the
// file is open). `aMembers`, when given, is set on NS_OK to the most
// members any of those records declares: what a reader of the archive may
// have to hold.
nsresult CheckDeclaredDirectory(int aDescriptor, uint64_t aFileSize, uint64_t aMaxMembers,
                                uint64_t* aMembers = nullptr);

}  // namespace vemto::zip

#endif

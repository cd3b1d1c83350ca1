// Making a change of a directory's names durable: the directory that
// gained or lost a name is synchronised to disk.
#ifndef IO_FILE_DIRECTORYSYNC_H
#define IO_FILE_DIRECTORYSYNC_H

#include "nsIFile.h"

namespace vemto::webserver {

// Failures are ignored: the change itself has been made.
void SyncDirectory(nsIFile* aDirectory);
void SyncParentOf(nsIFile* aFile);

}  // namespace vemto::webserver

#endif

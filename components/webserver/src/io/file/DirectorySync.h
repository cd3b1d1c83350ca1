// Making a change durable: the directory that gained or lost a name is
// synchronised to disk, and so is every file a copy wrote.
#ifndef IO_FILE_DIRECTORYSYNC_H
#define IO_FILE_DIRECTORYSYNC_H

#include "nsIFile.h"

namespace vemto::webserver {

// Failures are ignored: the change itself has been made.
void SyncDirectory(nsIFile* aDirectory);
void SyncParentOf(nsIFile* aFile);
// Syncs the file at `aRoot`, or every file and directory of the tree there
// (links are not followed), each directory after what it holds: a tree
// copied in is on the disk before one rename shows it.
void SyncTree(nsIFile* aRoot);

}  // namespace vemto::webserver

#endif

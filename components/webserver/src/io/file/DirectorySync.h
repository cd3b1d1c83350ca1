// Making a change durable: the directory that gained or lost a name is
// synchronised to disk, and so is every file a copy wrote.
#ifndef IO_FILE_DIRECTORYSYNC_H
#define IO_FILE_DIRECTORYSYNC_H

#include "nsIFile.h"

namespace vemto::webserver {

// A sync that fails fails the change it makes durable: its failure is
// returned (NS_ERROR_FILE_NO_DEVICE_SPACE when the disk has no room for
// what it must write, another failure for a disk that cannot be written),
// and the caller undoes the step the sync was to make durable where it can.
nsresult SyncDirectory(nsIFile* aDirectory);
nsresult SyncParentOf(nsIFile* aFile);
// Syncs the file at `aRoot`, or every file and directory of the tree there
// (links are not followed), each directory after what it holds: a tree
// copied in is on the disk before one rename shows it.
nsresult SyncTree(nsIFile* aRoot);
// Syncs what the native path names (a file or a directory).
nsresult SyncNativePath(const char* aPath);
// Syncs the open file or directory `aFd`.
nsresult SyncDescriptor(int aFd);

}  // namespace vemto::webserver

#endif

// The one place where the file storage asks the file system for room, so
// that tests can stand in for a full or failing disk.
#ifndef IO_FILE_DISKSPACEQUERY_H
#define IO_FILE_DISKSPACEQUERY_H

#include <cstdint>

#include "nsIFile.h"

namespace vemto::webserver {

// The signature of vemto::nsFileUtil::getDiskFileSize: the room a file of
// `size` bytes takes on the file system that holds `file`, and two values
// whose product is the free space there.
using DiskSpaceQuery = nsresult (*)(nsIFile* file, uint64_t size, int64_t* diskSize,
                                    uint32_t* freeBlocks, uint32_t* totalBlocks,
                                    uint32_t* blockSize);

nsresult QueryDiskSpace(nsIFile* file, uint64_t size, int64_t* diskSize, uint32_t* freeBlocks,
                        uint32_t* totalBlocks, uint32_t* blockSize);

// For tests: answers QueryDiskSpace with `query` from now on (null: the
// file system again) and returns the query that was in place.
DiskSpaceQuery ReplaceDiskSpaceQuery(DiskSpaceQuery query);

}  // namespace vemto::webserver

#endif

/*
 * Sends each question about disk space to the function in gReplacement, or to nsFileUtil while
 * that is null.
 */
#include "io/file/DiskSpaceQuery.h"

#include <atomic>

#include "vemto/nsFileUtil.h"

namespace vemto::webserver {

namespace {
std::atomic<DiskSpaceQuery> gReplacement{nullptr};
}

nsresult QueryDiskSpace(nsIFile* file, uint64_t size, int64_t* diskSize, uint32_t* freeBlocks,
                        uint32_t* totalBlocks, uint32_t* blockSize) {
  // Loaded once into a local: a swap by another thread cannot make the pointer null between test
  // and call.
  DiskSpaceQuery query = gReplacement.load(std::memory_order_acquire);
  if (!query) query = &vemto::nsFileUtil::getDiskFileSize;
  return query(file, size, diskSize, freeBlocks, totalBlocks, blockSize);
}

DiskSpaceQuery ReplaceDiskSpaceQuery(DiskSpaceQuery query) {
  return gReplacement.exchange(query, std::memory_order_acq_rel);
}

}  // namespace vemto::webserver

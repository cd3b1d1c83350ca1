/*
 * Rounds a file size up to whole blocks of the file system that holds the file, and reports that
 * file system's free and total blocks in 32-bit outputs.
 */
#include "vemto/nsFileUtil.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "nsString.h"

namespace vemto {

nsresult nsFileUtil::getDiskFileSize(nsIFile* file, uint64_t size, int64_t* diskSize,
                                     uint32_t* freeBlocks, uint32_t* totalBlocks,
                                     uint32_t* blockSize) {
  if (!file || !diskSize || !freeBlocks || !totalBlocks || !blockSize) return NS_ERROR_NULL_POINTER;
  nsAutoCString path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  struct statvfs fs;
  if (::statvfs(path.get(), &fs) != 0)
    return errno == ENOENT ? NS_ERROR_FILE_NOT_FOUND : NS_ERROR_FAILURE;
  // f_blocks and f_bavail are counted in f_frsize units; f_bsize stands in when that is zero.
  uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  if (unit == 0) return NS_ERROR_FAILURE;

  // With 4096-byte blocks, size 4097 needs 2 blocks, or 8192 bytes, and size 0 needs none. Adding
  // the remainder separately avoids overflow near the top of uint64_t.
  uint64_t blocksNeeded = size / unit + (size % unit ? 1 : 0);
  if (blocksNeeded > uint64_t(INT64_MAX) / unit) return NS_ERROR_FILE_TOO_BIG;
  *diskSize = int64_t(blocksNeeded * unit);

  // Halving the counts and doubling the block keeps free × size (nearly:
  // an odd block rounds down) while fitting the 32-bit outputs.
  uint64_t available = fs.f_bavail;
  uint64_t total = fs.f_blocks;
  // 2^33 blocks of 4096 bytes take two halvings, to 2^31 blocks of 16384.
  while (total > UINT32_MAX || available > UINT32_MAX) {
    if (unit > UINT32_MAX / 2) return NS_ERROR_FAILURE;
    total /= 2;
    available /= 2;
    unit *= 2;
  }
  if (unit > UINT32_MAX) return NS_ERROR_FAILURE;
  *freeBlocks = uint32_t(available);
  *totalBlocks = uint32_t(total);
  *blockSize = uint32_t(unit);
  return NS_OK;
}

}  // namespace vemto

// File-system size queries for the components.
#ifndef VEMTO_GLUE_NSFILEUTIL_H
#define VEMTO_GLUE_NSFILEUTIL_H

#include <cstdint>

#include "nsIFile.h"

namespace vemto {

class nsFileUtil {
 public:
  // For the file system that holds `file` (which must exist: usually a
  // directory of the storage): `diskSize` is the room a file of `size` bytes
  // takes there (whole blocks), `freeBlocks` × `blockSize` the bytes free
  // for an unprivileged writer, `totalBlocks` the file system's size in
  // blocks. Block counts beyond 32 bits are given in larger blocks, so the
  // products stay right.
  static nsresult getDiskFileSize(nsIFile* file, uint64_t size, int64_t* diskSize,
                                  uint32_t* freeBlocks, uint32_t* totalBlocks, uint32_t* blockSize);
};

}  // namespace vemto

#endif

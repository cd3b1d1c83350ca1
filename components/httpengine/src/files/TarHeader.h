// The header blocks of the directory export archive: ustar headers whose
// mode carries the file-type bits, with a GNU long-name record in front of a
// path that fits neither the name field nor the prefix split.
#ifndef HTTPENGINE_FILES_TARHEADER_H
#define HTTPENGINE_FILES_TARHEADER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vemto::httpengine {

inline constexpr uint64_t kTarBlockSize = 512;

struct TarEntry {
  std::string_view relativePath;  // UTF-8, relative to the exported directory
  bool directory = false;
  uint64_t size = 0;         // ignored for a directory
  int64_t mtimeSeconds = 0;  // a negative time is written as 0
};

// Appends the blocks that announce `entry`: a long-name record with its
// padded path when the path needs one, then the entry's own header. The
// entry's content and padding are the caller's.
void AppendTarHeader(const TarEntry& entry, std::string& out);

// Zero bytes needed after `count` content bytes to reach a block boundary.
inline uint64_t TarPadding(uint64_t count) {
  const uint64_t rest = count % kTarBlockSize;
  return rest == 0 ? 0 : kTarBlockSize - rest;
}

}  // namespace vemto::httpengine

#endif

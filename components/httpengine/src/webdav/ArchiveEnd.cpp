#include "webdav/ArchiveEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "Log4Sequence.h"
#include "nsIFile.h"
#include "nsString.h"
#include "vemto/NSPRErrors.h"

namespace vemto::httpengine {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kMaxCommentSize = 0xFFFF;

uint32_t Little(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

nsresult CheckArchiveEnd(nsIFile* aArchive) {
  NS_ENSURE_ARG_POINTER(aArchive);
  nsAutoCString path;
  nsresult rv = aArchive->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  const int descriptor = open(path.get(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return vemto::NSResultFromErrno(errno);
  struct stat info {};
  std::vector<uint8_t> tail;
  uint64_t size = 0;
  rv = NS_OK;
  if (fstat(descriptor, &info) != 0) {
    rv = vemto::NSResultFromErrno(errno);
  } else {
    size = uint64_t(info.st_size);
    tail.resize(size_t(std::min(size, kEndSize + kMaxCommentSize)));
    const ssize_t got = pread(descriptor, tail.data(), tail.size(), off_t(size - tail.size()));
    if (got < 0) rv = vemto::NSResultFromErrno(errno);
    if (got >= 0 && size_t(got) != tail.size()) rv = NS_ERROR_FILE_CORRUPTED;
  }
  close(descriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  if (tail.size() < kEndSize) return NS_ERROR_FILE_CORRUPTED;
  // The record whose comment takes exactly the bytes after it.
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (Little(tail.data() + at, 4) != kEndSignature) continue;
    if (at + kEndSize + Little(tail.data() + at + 20, 2) == tail.size()) return NS_OK;
  }
  return NS_ERROR_FILE_CORRUPTED;
}

}  // namespace vemto::httpengine

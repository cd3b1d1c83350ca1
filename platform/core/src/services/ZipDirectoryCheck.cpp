#include "services/ZipDirectoryCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "io/ErrnoToNsresult.h"
#include "nsError.h"
#include "vemto/ZipUtils.h"

namespace vemto::zip {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint64_t kEndSize = EndRecord::kSize;
constexpr uint64_t kLocator64Size = 20;
constexpr uint64_t kEnd64Size = 56;
constexpr uint64_t kMaxCommentSize = 0xFFFF;
// The fixed part of a central directory entry.
constexpr uint64_t kCentralEntrySize = 46;

uint64_t Little(const uint8_t* aBytes, int aCount) {
  uint64_t value = 0;
  for (int i = aCount - 1; i >= 0; --i) value = (value << 8) | aBytes[i];
  return value;
}

// NS_OK, what the system's error makes of a failed read, or
// NS_ERROR_FAILURE where the file ends early (shortened meanwhile).
nsresult ReadAt(int aDescriptor, uint64_t aOffset, uint8_t* aBuffer, size_t aCount) {
  size_t done = 0;
  while (done < aCount) {
    const ssize_t got = pread(aDescriptor, aBuffer + done, aCount - done, off_t(aOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return vemto::core::NSResultFromErrno(errno);
    if (got == 0) return NS_ERROR_FAILURE;
    done += size_t(got);
  }
  return NS_OK;
}

struct Declared {
  uint64_t members = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  // Where the record declaring them begins: the directory ends before it.
  uint64_t recordStart = 0;
};

// What the zip64 record found through the locator just before the end
// record at `aEndStart` declares; nothing when it cannot be read.
std::optional<Declared> ReadZip64(int aDescriptor, const uint8_t* aLocator, uint64_t aEndStart) {
  const uint64_t recordStart = Little(aLocator + 8, 8);
  if (recordStart > aEndStart - kLocator64Size ||
      aEndStart - kLocator64Size - recordStart < kEnd64Size)
    return std::nullopt;
  uint8_t record[kEnd64Size];
  if (NS_FAILED(ReadAt(aDescriptor, recordStart, record, sizeof record)) ||
      Little(record, 4) != kEnd64Signature)
    return std::nullopt;
  return Declared{Little(record + 32, 8), Little(record + 40, 8), Little(record + 48, 8),
                  recordStart};
}

bool Fits(const Declared& aDeclared) {
  return aDeclared.offset <= aDeclared.recordStart &&
         aDeclared.size <= aDeclared.recordStart - aDeclared.offset &&
         aDeclared.members <= aDeclared.size / kCentralEntrySize;
}

}  // namespace

nsresult FindEndRecords(int aDescriptor, uint64_t aFileSize, std::vector<EndRecord>* aRecords) {
  aRecords->clear();
  if (aFileSize < kEndSize) return NS_OK;
  const uint64_t tailSize = std::min(aFileSize, kEndSize + kMaxCommentSize);
  const uint64_t tailStart = aFileSize - tailSize;
  std::vector<uint8_t> tail(tailSize);
  if (const nsresult rv = ReadAt(aDescriptor, tailStart, tail.data(), tail.size()); NS_FAILED(rv))
    return rv;
  for (uint64_t at = tailSize - kEndSize + 1; at-- > 0;) {
    const uint8_t* end = tail.data() + at;
    if (Little(end, 4) != kEndSignature) continue;
    const uint64_t commentSize = Little(end + 20, 2);
    if (at + kEndSize + commentSize > tailSize) continue;  // its comment overruns the file
    aRecords->push_back(EndRecord{tailStart + at, Little(end + 10, 2), Little(end + 12, 4),
                                  Little(end + 16, 4), commentSize});
  }
  return NS_OK;
}

nsresult CheckDeclaredDirectory(int aDescriptor, uint64_t aFileSize, uint64_t aMaxMembers,
                                uint64_t* aMembers) {
  std::vector<EndRecord> records;
  if (const nsresult rv = FindEndRecords(aDescriptor, aFileSize, &records); NS_FAILED(rv))
    return rv;
  // Every record a reader might take counts: the nearest to the end need
  // not be the one it takes.
  bool usable = false;
  uint64_t most = 0;
  for (const EndRecord& record : records) {
    std::optional<Declared> declared =
        Declared{record.members, record.directorySize, record.directoryOffset, record.start};
    uint8_t locator[kLocator64Size];
    if (record.start >= kLocator64Size &&
        NS_SUCCEEDED(ReadAt(aDescriptor, record.start - kLocator64Size, locator, sizeof locator)) &&
        Little(locator, 4) == kLocator64Signature)
      declared = ReadZip64(aDescriptor, locator, record.start);
    if (!declared) continue;
    if (declared->members > aMaxMembers) return NS_ERROR_FILE_CORRUPTED;
    most = std::max(most, declared->members);
    usable = usable || Fits(*declared);
  }
  if (!usable) return NS_ERROR_FILE_CORRUPTED;
  if (aMembers) *aMembers = most;
  return NS_OK;
}

}  // namespace vemto::zip

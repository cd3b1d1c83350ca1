// An open zip archive shared by the readers and the member streams it hands
// out: the last of them to let go closes the file. Readers of one unchanged
// file share one archive (ZipArchiveCache.h), so its directory is parsed
// once, not for every request. libzip's archive object is not thread-safe,
// so every call into it goes through the archive's lock.
#ifndef VEMTO_ZIPARCHIVE_H
#define VEMTO_ZIPARCHIVE_H

#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nscore.h"
#include "vemto/ZipLimits.h"

namespace vemto::zip {

struct MemberInfo {
  std::string name;
  zip_uint64_t index = 0;
  uint16_t compression = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  int64_t modifiedSeconds = 0;
  bool encrypted = false;
  bool symlink = false;
  bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
};

class ZipArchive final {
 public:
  // The archive of the file at `path`, shared with the other readers of the
  // same unchanged file. NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_CORRUPTED
  // (not a zip, or hostile), NS_ERROR_FILE_ACCESS_DENIED (a refusal),
  // NS_ERROR_RESOURCES_SPENT (descriptors spent for now), or what the
  // system's error makes of a failure to read it.
  static nsresult Open(const std::string& path, ZipArchive** result);
  // Parses the archive of the open file `descriptor` (`info`: its status),
  // which it owns from then on whatever the outcome.
  static nsresult Parse(int descriptor, const struct stat& info, ZipArchive** result);

  void AddRef() { mRefCnt.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (mRefCnt.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Members in archive order; the list never changes after Open.
  const std::vector<MemberInfo>& Members() const { return mMembers; }
  const MemberInfo* Find(const std::string& name) const;
  // Whether the file is still named anywhere: a removed one is served by
  // those who have it, but not shared any more.
  bool FileIsLinked() const;
  // The file's size and modification time (whole seconds) as it was read:
  // what describes the members' bytes, whatever the file's name holds now.
  uint64_t FileSize() const { return mFileSize; }
  int64_t FileModifiedSeconds() const { return mFileModifiedSeconds; }
  // Which file, and which version of it, was read.
  dev_t FileDevice() const { return mFileDevice; }
  ino_t FileNumber() const { return mFileNumber; }
  const struct timespec& FileChanged() const { return mFileChanged; }

  // The member's bytes as libzip inflates them (and checks their CRC at the
  // end). Reads and closes must go through Read/CloseMember.
  nsresult OpenMember(const MemberInfo& member, zip_file_t** file);
  // Bytes read (0 at the end), or -1 when the member is damaged.
  int64_t Read(zip_file_t* file, char* buffer, uint64_t count);
  void CloseMember(zip_file_t* file);

 private:
  ZipArchive(zip_t* archive, int descriptor, const struct stat& info)
      : mArchive(archive),
        mDescriptor(descriptor),
        mFileSize(uint64_t(info.st_size)),
        mFileModifiedSeconds(int64_t(info.st_mtim.tv_sec)),
        mFileDevice(info.st_dev),
        mFileNumber(info.st_ino),
        mFileChanged(info.st_ctim) {}
  ~ZipArchive();
  void ListMembers(zip_int64_t count);

  std::atomic<uint32_t> mRefCnt{0};
  std::mutex mLock;
  zip_t* mArchive;
  // The file libzip reads, owned by it: only looked at.
  const int mDescriptor;
  const uint64_t mFileSize;
  const int64_t mFileModifiedSeconds;
  const dev_t mFileDevice;
  const ino_t mFileNumber;
  const struct timespec mFileChanged;
  std::vector<MemberInfo> mMembers;
  // Indexes into mMembers in name order, archive order among equal names:
  // a lookup takes the first of duplicate names.
  std::vector<uint32_t> mByName;
};

}  // namespace vemto::zip

#endif

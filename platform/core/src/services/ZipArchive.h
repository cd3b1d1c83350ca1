// An open zip archive shared by the reader and the member streams it hands
// out: the last of them to let go closes the file. libzip's archive object is
// not thread-safe, so every call into it goes through the archive's lock.
#ifndef VEMTO_ZIPARCHIVE_H
#define VEMTO_ZIPARCHIVE_H

#include <zip.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nscore.h"

namespace vemto::zip {

// Members declaring more than this are refused outright.
constexpr uint64_t kMaxMemberSize = uint64_t(1) << 30;
// Archives listing more members than this are refused as hostile.
constexpr uint64_t kMaxMembers = 1000000;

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
  // NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_CORRUPTED (not a zip, or
  // hostile), NS_ERROR_FILE_ACCESS_DENIED.
  static nsresult Open(const std::string& path, ZipArchive** result);

  void AddRef() { mRefCnt.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (mRefCnt.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Members in archive order; the list never changes after Open.
  const std::vector<MemberInfo>& Members() const { return mMembers; }
  const MemberInfo* Find(const std::string& name) const;

  // The member's bytes as libzip inflates them (and checks their CRC at the
  // end). Reads and closes must go through Read/CloseMember.
  nsresult OpenMember(const MemberInfo& member, zip_file_t** file);
  // Bytes read (0 at the end), or -1 when the member is damaged.
  int64_t Read(zip_file_t* file, char* buffer, uint64_t count);
  void CloseMember(zip_file_t* file);

 private:
  explicit ZipArchive(zip_t* archive) : mArchive(archive) {}
  ~ZipArchive();

  std::atomic<uint32_t> mRefCnt{0};
  std::mutex mLock;
  zip_t* mArchive;
  std::vector<MemberInfo> mMembers;
  std::map<std::string, size_t> mByName;  // the first of duplicate names wins
};

}  // namespace vemto::zip

#endif

// The archives the zip readers share. Parsing a package's directory costs
// time and memory in proportion to its members (a package at the member
// bound: seconds, and tens of megabytes): each unchanged file is parsed once
// and its archive handed to every reader that opens it, on any thread.
//
// A file is the same while its identity (device and inode), size, and
// modification and change times are; a changed one is parsed afresh. A
// file whose change time lies within the last second is parsed for its
// reader alone: the file system's clock is coarse, so a change in that
// second could leave all of them as they were. Readers opening a file that
// is being parsed wait for that parse rather than making one each. The
// cache keeps a few archives and a bounded number of members in all (the
// least recently opened leave first), counting the members of the parses
// under way, which together stay within the same bound: a parse waits for
// room while others run. A cached archive keeps its file open: one not
// opened for a minute leaves, and one whose file has been removed leaves
// within seconds, so that a removed package's space comes back.
#ifndef VEMTO_ZIPARCHIVECACHE_H
#define VEMTO_ZIPARCHIVECACHE_H

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nscore.h"
#include "services/ZipArchive.h"

namespace vemto::zip {

class ZipArchiveCache final {
 public:
  // Archives kept at most, and members in all of them: one package at the
  // member bound fills the cache.
  static constexpr size_t kMaxArchives = 8;
  static constexpr uint64_t kMaxCachedMembers = kMaxMembers;
  static constexpr std::chrono::seconds kIdleLifetime{60};
  static constexpr std::chrono::seconds kReapEvery{2};

  static ZipArchiveCache& Shared();

  // The archive of the file at `path`: ZipArchive::Open's answers.
  nsresult Open(const std::string& path, RefPtr<ZipArchive>& archive);

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    bool SameFile(const Identity& other) const {
      return device == other.device && inode == other.inode;
    }
    bool operator==(const Identity& other) const;
  };
  struct Slot {
    Identity identity;
    bool parsing = true;
    nsresult result = NS_OK;
    RefPtr<ZipArchive> archive;
    uint64_t lastUse = 0;
    std::chrono::steady_clock::time_point lastOpened;
  };

  static Identity IdentityOf(const struct stat& info);
  // Whether the file's times are far enough behind the clock to tell any
  // later change.
  static bool Settled(const struct stat& info);
  // The slot of `identity` (waiting for its parse), or null; drops slots
  // of the same file in another state and of removed files. mLock held.
  std::shared_ptr<Slot> FindLocked(std::unique_lock<std::mutex>& lock, const Identity& identity);
  // What a found slot answers.
  nsresult Answer(const Slot& slot, RefPtr<ZipArchive>& archive);
  // Parses the open file (its descriptor owned from then on), shared
  // where the file is settled.
  nsresult ParseAndShare(int descriptor, const struct stat& info, RefPtr<ZipArchive>& archive);
  // Waits until a parse of an archive declaring `members` fits beside
  // those under way, then counts it and makes room in the cache.
  void ReserveParse(uint64_t members);
  // Drops the least recently used archives while over the bounds (parses
  // under way counted). mLock held.
  void TrimLocked();
  // While archives are kept: drops, every few seconds, those whose file is
  // removed or that have not been opened for a while. On its own thread,
  // which ends when the cache is empty.
  void Reap();

  mutable std::mutex mLock;
  std::condition_variable mParsed;
  // Told when a parse ends: room for those waiting to begin.
  std::condition_variable mRoom;
  // The members the parses under way declare.
  uint64_t mParsingMembers = 0;
  std::vector<std::shared_ptr<Slot>> mSlots;
  uint64_t mUses = 0;
  bool mReaping = false;
};

// For tests: how many archives have been parsed since the process started.
uint64_t ParsedArchives();

}  // namespace vemto::zip

#endif

#include "services/ZipArchiveCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "io/ErrnoToNsresult.h"
#include "nsError.h"
#include "services/ZipDirectoryCheck.h"
#include "vemto/TestSeam.h"

namespace vemto::zip {

namespace {

std::atomic<uint64_t> gParses{0};

// A file that cannot be looked at or opened: missing, refused (403),
// descriptors spent (503), or what the system's error says.
nsresult FileFailure(int error) {
  return error == ENOENT || error == ENOTDIR ? NS_ERROR_FILE_NOT_FOUND
                                             : vemto::core::NSResultFromErrno(error);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ZipArchiveCache& ZipArchiveCache::Shared() {
  // Never destroyed: readers may open archives while the process exits.
  static ZipArchiveCache* const sCache = new ZipArchiveCache();
  return *sCache;
}

bool ZipArchiveCache::Identity::operator==(const Identity& other) const {
  return SameFile(other) && size == other.size && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

ZipArchiveCache::Identity ZipArchiveCache::IdentityOf(const struct stat& info) {
  return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool ZipArchiveCache::Settled(const struct stat& info) {
  // The change time moves with every change and only the clock sets it;
  // the modification time is anyone's to set, a day ahead too, and would
  // then keep the file unsettled, parsed again for every reader.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec > info.st_ctim.tv_sec + 1;
}

nsresult ZipArchiveCache::Open(const std::string& path, RefPtr<ZipArchive>& archive) {
  archive = nullptr;
  // A look at the file takes no descriptor: an archive already parsed is
  // served even while descriptors are spent.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileFailure(errno);
  // libzip takes an empty file for an empty archive; it is no archive at all.
  if (!S_ISREG(info.st_mode) || info.st_size == 0) return NS_ERROR_FILE_CORRUPTED;
  {
    std::unique_lock lock(mLock);
    if (std::shared_ptr<Slot> slot = FindLocked(lock, IdentityOf(info)))
      return Answer(*slot, archive);
  }
  // What is parsed is the file opened, whatever the name meant a moment ago.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return FileFailure(errno);
  if (fstat(descriptor, &info) != 0) {
    const int error = errno;
    close(descriptor);
    return vemto::core::NSResultFromErrno(error);
  }
  return ParseAndShare(descriptor, info, archive);
}

nsresult ZipArchiveCache::ParseAndShare(int descriptor, const struct stat& info,
                                        RefPtr<ZipArchive>& archive) {
  const Identity identity = IdentityOf(info);
  std::shared_ptr<Slot> slot;
  if (Settled(info)) {
    std::unique_lock lock(mLock);
    if (std::shared_ptr<Slot> found = FindLocked(lock, identity)) {
      close(descriptor);
      return Answer(*found, archive);
    }
    slot = std::make_shared<Slot>();
    slot->identity = identity;
    mSlots.push_back(slot);
  }
  // A file whose end declares nothing usable fails its parse at once.
  uint64_t members = 0;
  (void)CheckDeclaredDirectory(descriptor, uint64_t(info.st_size), kMaxMembers, &members);
  ReserveParse(members);
  ZipArchive* parsed = nullptr;
  const nsresult rv = ZipArchive::Parse(descriptor, info, &parsed);
  gParses.fetch_add(1, std::memory_order_relaxed);
  archive = already_AddRefed<ZipArchive>(parsed);

  std::lock_guard lock(mLock);
  mParsingMembers -= members;
  mRoom.notify_all();
  if (!slot) return rv;
  slot->parsing = false;
  slot->result = rv;
  slot->archive = archive;
  slot->lastUse = ++mUses;
  slot->lastOpened = std::chrono::steady_clock::now();
  // A failure is told to those who waited for it, but not kept: the
  // next reader tries again.
  if (NS_FAILED(rv)) std::erase(mSlots, slot);
  TrimLocked();
  mParsed.notify_all();
  if (!mSlots.empty() && !mReaping) {
    try {
      std::thread([this] { Reap(); }).detach();
      mReaping = true;
    } catch (const std::system_error&) {
      // No thread to drop them when idle or removed (their files' space):
      // keep none. This answer stands; the next parse tries again.
      std::erase_if(mSlots, [](const std::shared_ptr<Slot>& kept) { return !kept->parsing; });
    }
  }
  return rv;
}

std::shared_ptr<ZipArchiveCache::Slot> ZipArchiveCache::FindLocked(
    std::unique_lock<std::mutex>& lock, const Identity& identity) {
  std::erase_if(mSlots, [&identity](const std::shared_ptr<Slot>& slot) {
    if (slot->parsing) return false;
    return (slot->identity.SameFile(identity) && !(slot->identity == identity)) ||
           !slot->archive->FileIsLinked();
  });
  auto found = std::find_if(mSlots.begin(), mSlots.end(),
                            [&identity](const auto& slot) { return slot->identity == identity; });
  if (found == mSlots.end()) return nullptr;
  std::shared_ptr<Slot> slot = *found;
  mParsed.wait(lock, [&slot] { return !slot->parsing; });
  slot->lastUse = ++mUses;
  slot->lastOpened = std::chrono::steady_clock::now();
  return slot;
}

nsresult ZipArchiveCache::Answer(const Slot& slot, RefPtr<ZipArchive>& archive) {
  archive = slot.archive;
  return slot.result;
}

void ZipArchiveCache::ReserveParse(uint64_t members) {
  std::unique_lock lock(mLock);
  // A parse holds its directory as it reads it: the parses at once stay
  // within what the cache holds, as one package at the member bound does.
  // One parse always goes, however large.
  mRoom.wait(lock, [this, members] {
    return mParsingMembers == 0 || mParsingMembers + members <= kMaxCachedMembers;
  });
  mParsingMembers += members;
  // And room for it among the cached archives.
  TrimLocked();
}

void ZipArchiveCache::TrimLocked() {
  for (;;) {
    size_t archives = 0;
    uint64_t members = mParsingMembers;
    Slot* oldest = nullptr;
    for (const std::shared_ptr<Slot>& slot : mSlots) {
      if (slot->parsing) continue;
      ++archives;
      members += slot->archive->Members().size();
      if (!oldest || slot->lastUse < oldest->lastUse) oldest = slot.get();
    }
    if (!oldest || (archives <= kMaxArchives && members <= kMaxCachedMembers)) return;
    std::erase_if(mSlots,
                  [oldest](const std::shared_ptr<Slot>& slot) { return slot.get() == oldest; });
  }
}

void ZipArchiveCache::Reap() {
  std::unique_lock lock(mLock);
  while (!mSlots.empty()) {
    lock.unlock();
    std::this_thread::sleep_for(kReapEvery);
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(mSlots, [now](const std::shared_ptr<Slot>& slot) {
      return !slot->parsing &&
             (now - slot->lastOpened > kIdleLifetime || !slot->archive->FileIsLinked());
    });
  }
  mReaping = false;
}

VEMTO_TEST_SEAM uint64_t ParsedArchives() { return gParses.load(std::memory_order_relaxed); }

}  // namespace vemto::zip

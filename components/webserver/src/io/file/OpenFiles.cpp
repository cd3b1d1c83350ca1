#include "io/file/OpenFiles.h"

#include <algorithm>

namespace vemto::webserver {

namespace {

// Of the module, not of the process: the set goes with the last storage,
// before the module may be unloaded.
std::mutex gSharedLock;
std::weak_ptr<OpenFiles> gShared;

}  // namespace

std::shared_ptr<OpenFiles> OpenFiles::Shared() {
  const std::lock_guard<std::mutex> guard(gSharedLock);
  std::shared_ptr<OpenFiles> shared = gShared.lock();
  if (!shared) {
    shared = std::make_shared<OpenFiles>();
    gShared = shared;
  }
  return shared;
}

OpenFiles::SharedFile OpenFiles::Find(const FileIdentity& aIdentity) {
  SharedFile found;
  SharedFile stale;  // closed after the lock is left
  {
    const std::lock_guard<std::mutex> guard(mLock);
    auto kept = mKept.find({aIdentity.device, aIdentity.inode});
    if (kept == mKept.end()) return nullptr;
    if (kept->second.identity == aIdentity) {
      kept->second.lastFound = ++mClock;
      found = kept->second.file;
    } else {
      // The same file with other permissions or owners: open it again, as
      // an open now might be refused.
      stale = std::move(kept->second.file);
      mKept.erase(kept);
    }
  }
  return found;
}

void OpenFiles::Keep(const FileIdentity& aIdentity, int64_t aSize, SharedFile aFile) {
  if (!aFile || aSize < 0 || aSize > kLargestKept) return;
  SharedFile replaced;
  {
    const std::lock_guard<std::mutex> guard(mLock);
    const Key key{aIdentity.device, aIdentity.inode};
    auto kept = mKept.find(key);
    if (kept == mKept.end() && mKept.size() >= kCapacity) {
      auto oldest = std::min_element(mKept.begin(), mKept.end(), [](const auto& a, const auto& b) {
        return a.second.lastFound < b.second.lastFound;
      });
      replaced = std::move(oldest->second.file);
      mKept.erase(oldest);
    }
    Kept& slot = mKept[key];
    if (slot.file) replaced = std::move(slot.file);
    slot = {aIdentity, std::move(aFile), ++mClock};
  }
}

void OpenFiles::Forget(const FileIdentity& aIdentity) {
  SharedFile forgotten;
  const std::lock_guard<std::mutex> guard(mLock);
  auto kept = mKept.find({aIdentity.device, aIdentity.inode});
  if (kept == mKept.end()) return;
  forgotten = std::move(kept->second.file);
  mKept.erase(kept);
}

size_t OpenFiles::Count() {
  const std::lock_guard<std::mutex> guard(mLock);
  return mKept.size();
}

}  // namespace vemto::webserver

#include "webdav/FolderTakeAway.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace vemto::httpengine {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder the removals are made in, open, and its path (a view of one of
// the paths given).
class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder() { Close(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Holds `aParent`, the folder `aFolder` (named `aLeaf` in it) lies in:
  // one step up when `aFolder` is the one held and still lies there,
  // otherwise opened by its path. False when it cannot be opened.
  bool HoldParentOf(std::string_view aFolder, std::string_view aParent, const char* aLeaf) {
    if (mDescriptor >= 0 && mPath == aFolder) {
      const int up = StepUp(aLeaf);
      Close();
      if (up >= 0) {
        mDescriptor = up;
        mPath = aParent;
        return true;
      }
    }
    if (mDescriptor >= 0 && mPath == aParent) return true;
    Close();
    mDescriptor = ::open(std::string(aParent).c_str(), kFolderFlags);
    if (mDescriptor < 0) return false;
    mPath = aParent;
    return true;
  }

  int Descriptor() const { return mDescriptor; }

 private:
  // The folder above the one held, when the held one is still its child
  // `aLeaf` (nothing moved it meanwhile); -1 otherwise.
  int StepUp(const char* aLeaf) const {
    struct stat held {};
    if (::fstat(mDescriptor, &held) != 0) return -1;
    const int up = ::openat(mDescriptor, "..", kFolderFlags);
    struct stat child {};
    if (up >= 0 && ::fstatat(up, aLeaf, &child, AT_SYMLINK_NOFOLLOW) == 0 &&
        child.st_dev == held.st_dev && child.st_ino == held.st_ino) {
      return up;
    }
    if (up >= 0) ::close(up);
    return -1;
  }

  void Close() {
    if (mDescriptor >= 0) ::close(mDescriptor);
    mDescriptor = -1;
    mPath = {};
  }

  int mDescriptor = -1;
  std::string_view mPath;
};

}  // namespace

void TakeAwayEmptyFolders(const std::vector<nsCString>& aFolders) {
  HeldFolder parent;
  for (const nsCString& path : aFolders) {
    const std::string_view folder(path.get(), path.Length());
    const size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == folder.size()) continue;
    const char* const leaf = path.get() + slash + 1;
    if (!parent.HoldParentOf(folder, folder.substr(0, slash == 0 ? 1 : slash), leaf)) continue;
    // Not empty: it stays.
    (void)::unlinkat(parent.Descriptor(), leaf, AT_REMOVEDIR);
  }
}

}  // namespace vemto::httpengine

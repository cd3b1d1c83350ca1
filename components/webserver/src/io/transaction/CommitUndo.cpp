#include "io/transaction/CommitUndo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "Log4Sequence.h"
#include "io/file/DeletionMarkers.h"
#include "io/file/DirectorySync.h"
#include "io/file/FolderBeneath.h"

namespace vemto::webserver {

namespace {

constexpr int kUndoFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

thread_local CommitUndo* tUndoInUse = nullptr;

std::string_view UndoView(const nsACString& aText) {
  return std::string_view(aText.BeginReading(), aText.Length());
}

void Warn(const char* aWhat, const nsCString& aPath, int aError) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "%s %s (errno %d)", aWhat, aPath.get(), aError);
}

// The folder the last step was taken in, held open with the storage root:
// the steps of a chain of folders, taken back the deepest first, each lie
// in the folder above the one before, which one ".." reaches, so a chain of
// n folders costs n names, not n squared.
class HeldParent {
 public:
  HeldParent() = default;
  ~HeldParent() {
    Close(mFolder);
    Close(mRoot);
  }
  HeldParent(const HeldParent&) = delete;
  HeldParent& operator=(const HeldParent&) = delete;

  // The folder `aParent` of the storage at `aRoot`, open; -1 when it
  // cannot be reached from the root without a link.
  int Reach(std::string_view aRoot, std::string_view aParent) {
    if (mRootPath != aRoot) {
      Close(mFolder);
      Close(mRoot);
      mRootPath = aRoot;
      mRoot = OpenStorageRoot(aRoot);
    }
    if (mRoot < 0) return -1;
    if (mFolder >= 0 && mPath == aParent) return mFolder;
    if (mFolder >= 0 && StepUpTo(aParent)) return mFolder;
    Close(mFolder);
    std::string_view relative;
    if (!PathBelow(aRoot, aParent, relative)) return -1;
    mFolder = OpenFolderBeneath(mRoot, relative);
    mPath = aParent;
    return mFolder;
  }

 private:
  static void Close(int& aFd) {
    if (aFd >= 0) ::close(aFd);
    aFd = -1;
  }

  // One step up from the held folder when `aParent` is the folder it
  // lies in and it still lies there (nothing moved it meanwhile).
  bool StepUpTo(std::string_view aParent) {
    std::string_view above;
    std::string_view leaf;
    std::string_view relative;
    if (!SplitLeaf(mPath, above, leaf) || above != aParent ||
        !PathBelow(mRootPath, mPath, relative) || relative.empty()) {
      return false;
    }
    struct stat held {};
    if (::fstat(mFolder, &held) != 0) return false;
    const int up = ::openat(mFolder, "..", kUndoFolderFlags);
    struct stat child {};
    if (up < 0 || ::fstatat(up, std::string(leaf).c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0 ||
        child.st_dev != held.st_dev || child.st_ino != held.st_ino) {
      if (up >= 0) ::close(up);
      return false;
    }
    Close(mFolder);
    mFolder = up;
    mPath = aParent;
    return true;
  }

  std::string mRootPath;
  int mRoot = -1;
  std::string mPath;
  int mFolder = -1;
};

}  // namespace

CommitUndo::Use::Use(CommitUndo& aUndo) : mOuter(tUndoInUse) { tUndoInUse = &aUndo; }

CommitUndo::Use::~Use() { tUndoInUse = mOuter; }

CommitUndo* CommitUndo::InUse() { return tUndoInUse; }

void CommitUndo::MadeFolder(const nsACString& aRoot, const nsACString& aPath,
                            const struct stat& aMade) {
  mSteps.push_back(
      {Kind::kFolder, nsCString(aRoot), nsCString(aPath), aMade.st_dev, aMade.st_ino, {}, nullptr});
}

void CommitUndo::PlacedFile(const nsACString& aRoot, const nsACString& aPath,
                            const struct stat& aPlaced, std::unique_ptr<SetAside> aReplaced) {
  mSteps.push_back({Kind::kFile, nsCString(aRoot), nsCString(aPath), aPlaced.st_dev, aPlaced.st_ino,
                    aPlaced.st_ctim, std::move(aReplaced)});
}

void CommitUndo::TookMarker(const nsACString& aRoot, const nsACString& aPath) {
  mSteps.push_back({Kind::kMarker, nsCString(aRoot), nsCString(aPath), 0, 0, {}, nullptr});
}

bool CommitUndo::Undo() {
  bool whole = mComplete;
  HeldParent parent;
  for (auto step = mSteps.rbegin(); step != mSteps.rend(); ++step) {
    std::string_view above;
    std::string_view leafView;
    if (!SplitLeaf(UndoView(step->path), above, leafView)) continue;
    const std::string leaf(leafView);
    const int folder = parent.Reach(UndoView(step->root), above);
    if (folder < 0) {
      // Out of reach (moved away, or a link put in its place): what lies
      // there is not taken back through it.
      Warn("Could not reach the folder to take back", step->path, errno);
      if (step->replaced && !step->replaced->Restore()) whole = false;
      whole = whole && step->kind == Kind::kFolder;
      continue;
    }
    if (step->kind == Kind::kMarker) {
      const int marker = ::openat(folder, leaf.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (marker < 0 && errno != EEXIST) {
        Warn("Could not make again the deletion marker", step->path, errno);
        whole = false;
        continue;
      }
      if (marker >= 0) ::close(marker);
      DeletionMarkers::NoteMarkerMade(step->root);
      if (NS_FAILED(SyncDescriptor(folder))) whole = false;
      continue;
    }
    // Only what this commit made, found as it made it.
    struct stat now {};
    const bool ours =
        ::fstatat(folder, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == step->device && now.st_ino == step->inode &&
        (step->kind == Kind::kFolder || (now.st_ctim.tv_sec == step->changed.tv_sec &&
                                         now.st_ctim.tv_nsec == step->changed.tv_nsec));
    if (ours) {
      const int flags = step->kind == Kind::kFolder ? AT_REMOVEDIR : 0;
      if (::unlinkat(folder, leaf.c_str(), flags) == 0) {
        if (NS_FAILED(SyncDescriptor(folder))) whole = false;
      } else if (step->kind == Kind::kFile || (errno != ENOTEMPTY && errno != EEXIST)) {
        // A folder that holds something else stays; a file that cannot
        // go is left of the archive.
        Warn("Could not take back", step->path, errno);
        whole = false;
      }
    }
    // What it replaced goes back where nothing else took its place.
    if (step->replaced && !step->replaced->Restore()) whole = false;
  }
  mSteps.clear();
  return whole;
}

void CommitUndo::Keep() {
  for (Step& step : mSteps) {
    if (step.replaced) step.replaced->Discard();
  }
  mSteps.clear();
}

}  // namespace vemto::webserver

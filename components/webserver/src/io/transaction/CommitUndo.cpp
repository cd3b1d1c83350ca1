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
#include "io/transaction/SetAside.h"

namespace vemto::webserver {

namespace {

constexpr int kUndoFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

thread_local CommitUndo* tUndoInUse = nullptr;

std::string_view UndoView(const nsACString& aText) {
  return std::string_view(aText.BeginReading(), aText.Length());
}

void WarnOfUndo(const char* aWhat, const std::string& aPath, int aError) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_WARN(logger, "%s %s (errno %d)", aWhat, aPath.c_str(), aError);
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
    mFolder = OpenStorageFolder(mRoot, aRoot, aParent);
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

// Takes the file `aLeaf` of `aFolder`, found to be the one `aStep` placed,
// away. Another process may put its own file there between that look and
// the removal: the file is first moved under a hidden name nobody else
// uses, and only removed when it is still the one placed (its device and
// inode; the move changed its change time); what else was moved goes back
// unless the name was taken again. False when the file could not go. A
// file whose source is kept (KeepSources) goes back there when it was moved
// from it; SourcesKept tells when it could not.
bool CommitUndo::TakeBackFile(int aFolder, const std::string& aLeaf, const Step& aStep) {
  const std::string hidden = SetAside::NewHiddenLeaf("undo");
  if (RenameWithoutReplacing(aFolder, aLeaf.c_str(), aFolder, hidden.c_str()) != 0) {
    if (errno == ENOENT) {
      // Gone already: nothing of it left here, nor where it came from.
      struct stat source {};
      if (!aStep.source.empty() && ::lstat(aStep.source.c_str(), &source) != 0) {
        mSourcesKept = false;
      }
      return true;
    }
    WarnOfUndo("Could not take back", aStep.path, errno);
    return false;
  }
  struct stat moved {};
  if (::fstatat(aFolder, hidden.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
      moved.st_dev == aStep.device && moved.st_ino == aStep.inode) {
    // Moved into place: back where it came from, which only the commit's
    // own staging uses (start-up removes what is left there).
    struct stat source {};
    if (!aStep.source.empty() && ::lstat(aStep.source.c_str(), &source) != 0) {
      if (RenameWithoutReplacing(aFolder, hidden.c_str(), AT_FDCWD, aStep.source.c_str()) == 0) {
        return NS_SUCCEEDED(SyncDescriptor(aFolder));
      }
      WarnOfUndo("Could not put back where it came from", aStep.path, errno);
      mSourcesKept = false;
    }
    if (::unlinkat(aFolder, hidden.c_str(), 0) != 0) {
      // Hidden, so the next start removes it; its name is free meanwhile.
      WarnOfUndo("Could not remove the file taken back from", aStep.path, errno);
    }
    return NS_SUCCEEDED(SyncDescriptor(aFolder));
  }
  // Another's: back in its place, unless a third took the name meanwhile,
  // which leaves it hidden (and the next start removes it).
  if (RenameWithoutReplacing(aFolder, hidden.c_str(), aFolder, aLeaf.c_str()) != 0) {
    WarnOfUndo("Could not put back a file another process placed at", aStep.path, errno);
  }
  return true;
}

CommitUndo::Use::Use(CommitUndo& aUndo) : mOuter(tUndoInUse) { tUndoInUse = &aUndo; }

CommitUndo::Use::~Use() { tUndoInUse = mOuter; }

CommitUndo* CommitUndo::InUse() { return tUndoInUse; }

uint32_t CommitUndo::RootIndex(const nsACString& aRoot) {
  const std::string_view root = UndoView(aRoot);
  // Most records know one storage, and the last one noted comes first.
  for (size_t index = mRoots.size(); index-- > 0;) {
    if (mRoots[index] == root) return uint32_t(index);
  }
  mRoots.emplace_back(root);
  return uint32_t(mRoots.size() - 1);
}

void CommitUndo::Note(Kind aKind, const nsACString& aRoot, const nsACString& aPath, dev_t aDevice,
                      ino_t aInode, const struct timespec& aChanged,
                      std::unique_ptr<SetAside> aReplaced) {
  mSteps.push_back({aKind,
                    RootIndex(aRoot),
                    std::string(UndoView(aPath)),
                    aDevice,
                    aInode,
                    aChanged,
                    std::move(aReplaced),
                    {}});
}

void CommitUndo::MadeFolder(const nsACString& aRoot, const nsACString& aPath,
                            const struct stat& aMade) {
  Note(Kind::kFolder, aRoot, aPath, aMade.st_dev, aMade.st_ino, {}, nullptr);
}

void CommitUndo::PlacedFile(const nsACString& aRoot, const nsACString& aPath,
                            const struct stat& aPlaced, std::unique_ptr<SetAside> aReplaced,
                            const nsACString& aSource) {
  Note(Kind::kFile, aRoot, aPath, aPlaced.st_dev, aPlaced.st_ino, aPlaced.st_ctim,
       std::move(aReplaced));
  if (mKeepSources) mSteps.back().source = UndoView(aSource);
}

void CommitUndo::TookMarker(const nsACString& aRoot, const nsACString& aPath) {
  Note(Kind::kMarker, aRoot, aPath, 0, 0, {}, nullptr);
}

bool CommitUndo::Undo() {
  bool whole = mComplete;
  HeldParent parent;
  for (auto step = mSteps.rbegin(); step != mSteps.rend(); ++step) {
    std::string_view above;
    std::string_view leafView;
    if (!SplitLeaf(step->path, above, leafView)) continue;
    const std::string leaf(leafView);
    const std::string& root = mRoots[step->root];
    const int folder = parent.Reach(root, above);
    if (folder < 0) {
      // Out of reach (moved away, or a link put in its place): what lies
      // there is not taken back through it.
      WarnOfUndo("Could not reach the folder to take back", step->path, errno);
      if (!step->source.empty()) mSourcesKept = false;
      if (step->replaced && !step->replaced->Restore()) whole = false;
      whole = whole && step->kind == Kind::kFolder;
      continue;
    }
    if (step->kind == Kind::kMarker) {
      const int marker = ::openat(folder, leaf.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (marker < 0 && errno != EEXIST) {
        WarnOfUndo("Could not make again the deletion marker", step->path, errno);
        whole = false;
        continue;
      }
      if (marker >= 0) ::close(marker);
      DeletionMarkers::NoteMarkerMade(nsDependentCSubstring(root.data(), uint32_t(root.size())));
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
    if (ours && step->kind == Kind::kFile) {
      if (!TakeBackFile(folder, leaf, *step)) whole = false;
    } else if (step->kind == Kind::kFile) {
      // Another's in its place: what was placed is lost unless copied.
      struct stat source {};
      if (!step->source.empty() && ::lstat(step->source.c_str(), &source) != 0) {
        mSourcesKept = false;
      }
    } else if (ours) {
      if (::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0) {
        if (NS_FAILED(SyncDescriptor(folder))) whole = false;
      } else if (errno != ENOTEMPTY && errno != EEXIST) {
        // A folder that holds something else stays.
        WarnOfUndo("Could not take back", step->path, errno);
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

// What a commit that must be whole (nsIWebserverIOTransaction::commitWhole)
// has changed so far, to take it all back when a later step fails: the
// folders it made and the files it placed, each known by the identity
// (device and inode) it had when made, what each placed file replaced (its
// set-aside, kept until the whole commit is decided) and the deletion
// markers it took away. The file storage notes each change here while a
// record is in use on its thread (CommitUndo::Use).
//
// Taking back removes only what this commit made: a path that holds
// something else by then (another process's) stays, and a folder goes only
// when empty. Every removal and remade marker is made relative to a folder
// opened from its storage's root down with no link followed
// (FolderBeneath), and synced.
#ifndef IO_TRANSACTION_COMMITUNDO_H
#define IO_TRANSACTION_COMMITUNDO_H

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "io/transaction/SetAside.h"
#include "nsString.h"

namespace vemto::webserver {

class CommitUndo {
 public:
  class Use {
   public:
    explicit Use(CommitUndo& aUndo);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    CommitUndo* const mOuter;
  };

  CommitUndo() = default;
  CommitUndo(const CommitUndo&) = delete;
  CommitUndo& operator=(const CommitUndo&) = delete;

  // The record changes on this thread are noted in; null for none.
  static CommitUndo* InUse();

  // `aPath` (native) in the storage whose root is `aRoot`, as made.
  void MadeFolder(const nsACString& aRoot, const nsACString& aPath, const struct stat& aMade);
  // `aSource`: the file it was placed from (native), for KeepSources.
  void PlacedFile(const nsACString& aRoot, const nsACString& aPath, const struct stat& aPlaced,
                  std::unique_ptr<SetAside> aReplaced, const nsACString& aSource = EmptyCString());
  // The deletion marker at `aPath`, a file, was taken away.
  void TookMarker(const nsACString& aRoot, const nsACString& aPath);
  // A change this record cannot take back was made.
  void MadeUnknown() { mComplete = false; }

  // The files placed are to be placed again after a failure (a change that
  // stays queued): a file moved into place goes back to where it was moved
  // from, and one copied across disks keeps its source (KeepsSources).
  void KeepSources() { mKeepSources = true; }
  bool KeepsSources() const { return mKeepSources; }
  // After Undo: whether every file placed is where it was placed from
  // again (or was copied from there).
  bool SourcesKept() const { return mSourcesKept; }

  // Takes every change back, the last first. False when one could not be
  // (its set-aside record stays for the next start-up).
  bool Undo();
  // The commit is whole: what was set aside goes.
  void Keep();

 private:
  enum class Kind : uint8_t { kFolder, kFile, kMarker };
  // One a member of an unpack, which may have hundreds of thousands: its
  // storage root is shared (an index into mRoots) and its path is the one
  // string of its own.
  struct Step {
    Kind kind;
    uint32_t root;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // A file's change time too: a file another process made after this
    // one went may reuse its inode. (A folder's changes as its members
    // come and go; only an empty one is ever removed.)
    struct timespec changed {};
    std::unique_ptr<SetAside> replaced;
    // KeepSources only: the file it was placed from.
    std::string source;
  };
  bool TakeBackFile(int aFolder, const std::string& aLeaf, const Step& aStep);
  // The index of the root in mRoots, added when new.
  uint32_t RootIndex(const nsACString& aRoot);
  void Note(Kind aKind, const nsACString& aRoot, const nsACString& aPath, dev_t aDevice,
            ino_t aInode, const struct timespec& aChanged, std::unique_ptr<SetAside> aReplaced);

  std::vector<std::string> mRoots;
  // A deque: a long record grows without copying what it holds already.
  std::deque<Step> mSteps;
  bool mComplete = true;
  bool mKeepSources = false;
  bool mSourcesKept = true;
};

}  // namespace vemto::webserver

#endif

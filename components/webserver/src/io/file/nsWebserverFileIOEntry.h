// The entry of one file or directory of a storage on the local file system.
//
// It keeps a snapshot of its file's information, taken when it was made;
// every change it makes itself marks the snapshot stale, and the next
// getter that needs it reads the file again. Changes made by anything else
// go unnoticed until then.
//
// An entry looked up for a path (not a listing's child) holds its file
// open from the first getter that describes the content (size, entity tag,
// times) on: those getters answer from the open file, and its input reads
// that same file to the end. The descriptor of a small file is kept by the
// storage (OpenFiles) for the next lookup that finds the same file there. A reader thus gets the
// file that was there when its answer was described, even when a writer puts another one in its
// place meanwhile. An entry either takes writes in its own file (writable) or hands them to its
// delegate, the same path in a storage that takes them.
//
// Put writes without syncing: the storage's transactions write staging
// files only, and the move that puts one in place syncs the file, then the
// folder that gained its name (one sync each per file, however long).
//
// No locks: one entry is used by one request thread at a time.
#ifndef IO_FILE_NSWEBSERVERFILEIOENTRY_H
#define IO_FILE_NSWEBSERVERFILEIOENTRY_H

#include <prio.h>

#include <memory>
#include <optional>
#include <vector>

#include "io/entry/nsWebserverIOEntryBase.h"
#include "io/file/FileIdentity.h"
#include "io/file/OpenFiles.h"
#include "io/file/nsWindowedFileStream.h"
#include "io/transaction/SetAside.h"
#include "mozilla/RefPtr.h"
#include "nsIWebserverFileIOEntry.h"

class nsWebserverFileIOEntry final : public nsWebserverIOEntryBase, public nsIWebserverFileIOEntry {
 public:
  NS_DECL_ISUPPORTS_INHERITED
  NS_DECL_NSIWEBSERVERIOENTRY
  NS_DECL_NSIWEBSERVERFILEIOENTRY

  // The one type id that is ever compared: copies and moves between file
  // entries go through the file system.
  static constexpr uint64_t kTypeId = 0xEBA473E83CBF43C8ull;
  // Ends the name of a file or directory on its way into place (".name" +
  // this; removed by the next copy to that name when a crash left it), or
  // out of it (a set-aside or a removal beside itself): never listed, never
  // reached by a request.
  static constexpr char kPartialSuffix[] = ".webserverpartial";

  // aBaseDirectory: the storage's directory (asked for free space);
  // aTemporaryDirectory: where staged writes go; aInfo and aExists: what
  // was just read of aFile. aDelegate and aDeletedMarker may be null;
  // aDeletedMarker is the marker that a removal of the path leaves: for an
  // entry that takes no writes, always; for one that does, when a storage
  // below holds the path too.
  nsWebserverFileIOEntry(const nsAString& aPath, bool aExists, bool aHasVariants,
                         nsIWebserverIOEntry* aDelegate, nsIFile* aBaseDirectory,
                         nsIFile* aTemporaryDirectory, nsIFile* aFile, const PRFileInfo64& aInfo,
                         bool aWritable, nsIWebserverIOEntry* aDeletedMarker);

  // The file entry behind `aEntry` when it is one (the type id of this
  // class), else null.
  static nsWebserverFileIOEntry* FromEntry(nsIWebserverIOEntry* aEntry);
  // A new entry for `aPath` over the staging file `aFile`, which a
  // transaction made in `aTemporaryDirectory`: it takes writes, and reads
  // the file at its first getter.
  static already_AddRefed<nsWebserverFileIOEntry> OverStagingFile(const nsAString& aPath,
                                                                  nsIFile* aTemporaryDirectory,
                                                                  nsIFile* aFile);
  // Whether the entry is over that very file object (not another one of
  // the same path).
  bool IsOver(nsIFile* aFile) const { return aFile && mFile == aFile; }
  // What a change waiting for its commit keeps of its destination in place
  // of the entry (an unpack keeps one per member): the file and the
  // storage's directories, shared with the entry, without its snapshot or
  // held content, which a commit reads afresh anyway.
  struct Destination {
    // The file there, as the storage keeps it open: the change lets it go
    // (MarkChanged). Kept apart, as few destinations have one (most of an
    // unpack's members are new).
    struct KeptFile {
      std::weak_ptr<vemto::webserver::OpenFiles> files;
      vemto::webserver::FileIdentity identity;
    };
    nsCOMPtr<nsIFile> baseDirectory;
    nsCOMPtr<nsIFile> temporaryDirectory;
    nsCOMPtr<nsIFile> file;
    nsCOMPtr<nsIWebserverIOEntry> deletedMarker;
    bool hasVariants = false;
    bool writable = false;
    std::shared_ptr<const KeptFile> kept;
  };
  // `aEntry` as such, when the end of its chain of delegates, where a
  // change lands, is a file entry that nothing else describes as a
  // destination (no folders to make before it, nothing shown below to
  // carry along); nothing otherwise.
  static std::optional<Destination> AsDestination(nsIWebserverIOEntry* aEntry);
  // The entry again for `aPath`; it reads its file at its first getter.
  static already_AddRefed<nsWebserverFileIOEntry> FromDestination(const nsAString& aPath,
                                                                  const Destination& aKept);
  // Directories (outermost first) that the next change of this entry makes
  // before its own, for a path whose parents the tree shows but this
  // storage lacks.
  void SetParentsToMake(std::vector<nsCOMPtr<nsIFile>> aDirectories) {
    mParentsToMake = std::move(aDirectories);
  }
  // The same directory in a storage below, which shows there the members
  // this writable one neither holds nor hides: a copy or move of the
  // directory carries them along (see ShownBelow.h).
  void SetShownBelow(nsIFile* aDirectory) { mShownBelow = aDirectory; }
  // Delete, except that a file or directory of the storage's own that a
  // later change replaces (`aReplaced`) is set aside whole (`aHeld`), for
  // the caller to discard or put back. When the set-aside cannot be
  // recorded nothing changes and the removal fails (a full disk:
  // NS_ERROR_FILE_NO_DEVICE_SPACE).
  nsresult RemoveSettingAside(std::unique_ptr<vemto::webserver::SetAside>& aHeld, bool aReplaced);
  // Makes the entry hold its file open once its content is described (see
  // above), through the descriptors its storage keeps (`aOpenFiles`, may be
  // null); listings do without, as they describe many files at once.
  // `aIdentity`: which file the entry's information was read from, when it
  // exists.
  void HoldContentOnRead(const std::shared_ptr<vemto::webserver::OpenFiles>& aOpenFiles,
                         const vemto::webserver::FileIdentity* aIdentity);

 private:
  ~nsWebserverFileIOEntry() override;

  // Reads the snapshot again when it is stale (letting the held file go).
  // A failed read is not reported: the getter goes on with what it has,
  // the next one tries again.
  void Refresh();
  // Refresh, then, for an entry that holds its content, opens the file
  // unless it is open and takes the snapshot from the open file. A file
  // that cannot be opened leaves the snapshot as it was, and GetInput
  // answers why it could not (refused, descriptors spent, ...).
  void DescribeContent();
  // Lets the held file, or the failure to open it, go.
  void ReleaseContent();
  // Removes this path's deletion marker in the writable storage;
  // `aRemoved`, when given, is the marker this call took away (null for
  // none).
  nsresult RemoveDeletionMarker(nsCOMPtr<nsIFile>* aRemoved = nullptr);
  // The storage root's native path, for the record of a whole commit.
  nsCString RootPath() const;
  // Notes in the whole commit running on this thread (if any) the file now
  // placed at this entry's path, what it replaced and the marker taken away.
  void NotePlaced(std::unique_ptr<vemto::webserver::SetAside>& aReplaced, nsIFile* aTakenMarker,
                  nsIFile* aSource);
  // Notes the folder just made by path in the whole commit running on this
  // thread, if any.
  void NoteMadeFolder(nsIFile* aFolder) const;
  // Makes mDeletedMarker (a directory for a directory), so that the path
  // stays hidden in the storages below; one already there is kept.
  // `aMade`: whether this call made it, for a change that fails to take back.
  nsresult MakeDeletionMarker(bool* aMade = nullptr);
  // Takes back a marker that MakeDeletionMarker made for a change that
  // then failed, so that what the storages below hold shows again.
  void TakeBackDeletionMarker(bool aMade);
  // NS_ERROR_FILE_NAME_TOO_LONG when a removal of this path needs a marker
  // whose name the file system cannot hold (the path's own name near its
  // limit): asked before the change touches anything.
  nsresult CheckMarkerFits() const;
  // Copies the file onto `aTarget`'s; what that held is kept in
  // `aReplaced` for the caller to discard or put back.
  nsresult CopyOnto(nsWebserverFileIOEntry* aTarget,
                    std::unique_ptr<vemto::webserver::SetAside>& aReplaced);
  // The file beside `aFile` whose name is `aFile`'s followed by `aSuffix`
  // (a variant, a deletion marker); null for the root, which has no siblings.
  static nsresult LengthenedName(nsIFile* aFile, const nsAString& aSuffix,
                                 nsCOMPtr<nsIFile>& aSibling);
  // NS_ERROR_FILE_ACCESS_DENIED unless the file, with symbolic links
  // followed, lies inside the storage's directory: asked before every change.
  nsresult CheckConfined() const;
  // After a change of the file: its exists flag as the change left it, and
  // the snapshot to be read again.
  void MarkChanged(bool aExists);
  // Mkcol by the file's path: confinement checked, parents made, the
  // directory made and its parent synced (the directory taken away again
  // when that fails).
  nsresult MakeDirectoryByPath();
  // Makes the directories SetParentsToMake named; called by each change
  // once it is permitted, so that nothing is made for a refused one.
  nsresult MakeParents();
  // Where a copy or move onto `aDestination` lands: the end of its chain of
  // delegates. `aFileEntry` is that entry when it is a file entry (null
  // otherwise); a file entry that takes no writes answers
  // NS_ERROR_FILE_ACCESS_DENIED.
  static nsresult ResolveDestination(nsIWebserverIOEntry* aDestination,
                                     nsCOMPtr<nsIWebserverIOEntry>& aResolved,
                                     RefPtr<nsWebserverFileIOEntry>& aFileEntry);
  // A new entry sharing this one's storage, path, delegate and marker.
  already_AddRefed<nsWebserverFileIOEntry> MakeSibling(
      nsIFile* aFile, const PRFileInfo64& aInfo, bool aExists,
      const std::optional<vemto::webserver::FileIdentity>& aIdentity) const;

  const nsCOMPtr<nsIFile> mBaseDirectory;
  const nsCOMPtr<nsIFile> mTemporaryDirectory;
  const nsCOMPtr<nsIFile> mFile;
  const bool mHasVariants;
  const bool mWritable;
  PRFileInfo64 mInfo;
  bool mInfoStale = false;
  const nsCOMPtr<nsIWebserverIOEntry> mDeletedMarker;
  std::vector<nsCOMPtr<nsIFile>> mParentsToMake;
  nsCOMPtr<nsIFile> mShownBelow;
  bool mHoldsContent = false;
  // Which file mInfo was read from, when known.
  std::optional<vemto::webserver::FileIdentity> mIdentity;
  // The storage's kept descriptors; it may go first.
  std::weak_ptr<vemto::webserver::OpenFiles> mOpenFiles;
  // The file held open, regular files only; its streams share it.
  nsWindowedFileStream::SharedFile mContent;
  // Why the file could not be opened to be held, until the next refresh.
  nsresult mContentFailure = NS_OK;
};

#endif

// A write transaction: the changes that file methods stage for one request
// (or, named, for the holder of a WebDAV lock), seen at once by the
// requests that carry it and applied in order by Commit.
//
// Staging records each change in the transaction's view (a path present
// with an entry, or missing) and queues an action. Content is written at
// once into a staging file in the destination storage's temporary
// directory; the commit moves it onto its destination. Staged content keeps
// no entry: its record and its action hold the staging file, each lookup
// gets an entry of its own over it, and the action keeps of its
// destination what makes that entry again at commit, so that what a
// change waiting for its commit holds stays small (an unpack stages one
// per member). An action that has
// been applied is dropped with its staging file and, unless a later change
// stages the same path, its record: a commit that failed half-way starts
// again at the first change not applied. A spooled transaction adopted
// here (an unpack made inside a lock) is one such change, applied whole,
// and kept whole when it fails (SpooledWhole).
//
// Lock: shared for the view and the listing overlays, exclusive for every
// change of the tables and the queue (the whole commit, abort). Content is
// written before the exclusive hold is taken.
#ifndef IO_TRANSACTION_NSWEBSERVERIOTRANSACTION_H
#define IO_TRANSACTION_NSWEBSERVERIOTRANSACTION_H

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/transaction/ContentSpool.h"
#include "io/transaction/PathView.h"
#include "io/transaction/TransactionAction.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIWritablePropertyBag2.h"
#include "nsReadWriteLock.h"
#include "nsString.h"

class nsWebserverIOTransactionManager;
class nsWebserverFileIOEntry;

// {ec0c00cb-3708-43aa-b66b-68a05b851bb8}: asked of a transaction made here,
// QueryInterface answers the object itself, so the storage manager can lay
// its staged changes over listings; another implementation answers none.
#define NS_WEBSERVERIOTRANSACTION_IMPL_IID                                         \
  {                                                                                \
    0xec0c00cb, 0x3708, 0x43aa, { 0xb6, 0x6b, 0x68, 0xa0, 0x5b, 0x85, 0x1b, 0xb8 } \
  }

class nsWebserverIOTransaction final : public nsIWebserverIOTransaction {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_WEBSERVERIOTRANSACTION_IMPL_IID)
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOTRANSACTION

  // aObserverService may be null: changes are then announced nowhere.
  nsWebserverIOTransaction(nsWebserverIOTransactionManager* aManager,
                           nsIObserverService* aObserverService);

  // Lay the staged changes of a directory (its path with the final "/")
  // over a listing: present paths added or given their staged entry,
  // missing ones removed. Always NS_OK.
  nsresult FillNameBag(const nsAString& aDirectory, nsIWritablePropertyBag2* aListing);
  nsresult FillNameSet(const nsAString& aDirectory, std::set<nsString>* aListing);
  // Whether the request staged a change of a child of the directory.
  bool StagesChildrenOf(const nsAString& aDirectory);

 private:
  ~nsWebserverIOTransaction();

  // What a path's record shows: an entry, or content staged in a file a
  // queued put or copy holds, over which each lookup makes an entry of its
  // own (an entry serves one thread at a time, and a member of an unpack
  // keeps no entry while it waits for the commit).
  struct Recorded {
    nsCOMPtr<nsIWebserverIOEntry> entry;
    nsCOMPtr<nsIFile> stagingFile;
    nsCOMPtr<nsIFile> stagingDirectory;
  };
  using ChildsSet = std::map<nsString, Recorded>;
  // By the folder's path, hashed: deep folders share long beginnings, and
  // an ordered table would compare them over and over.
  using ChildsTable = std::unordered_map<nsString, ChildsSet, vemto::webserver::PathViewHash,
                                         vemto::webserver::PathViewEqual>;
  using Action = nsWebserverIOTransactionAction;

  // Records the path as present with `aEntry`, or as missing (a missing-
  // path entry that delegates to `aEntry`). The caller holds the lock
  // exclusively.
  nsresult AppendFile(const nsAString& aPath, nsIWebserverIOEntry* aEntry, bool aPresent);
  // Records the child of the folder `aParent` as present or missing with
  // `aRecorded` as it is. The caller holds the lock exclusively.
  void Record(std::u16string_view aParent, const nsString& aChild, const Recorded& aRecorded,
              bool aPresent);
  // The entry a record shows for the path.
  static already_AddRefed<nsIWebserverIOEntry> EntryOf(const nsAString& aPath,
                                                       const Recorded& aRecorded);
  // Whether either table holds a record of the path.
  bool IsRecorded(const nsAString& aPath) const;
  // Forgets the record of the path in both tables.
  void DropRecord(const nsAString& aPath);
  // Whether `aEntry` is over a staging file this transaction made for the
  // path and has not committed yet.
  bool IsOwnStagingEntry(const nsAString& aPath, nsIWebserverIOEntry* aEntry);
  // The queued put or copy whose staging file `aEntry` is over, for the
  // path; null when there is none. The caller holds the lock.
  const Action* StagedAction(const nsAString& aPath, nsIWebserverIOEntry* aEntry) const;
  // The queued contents in `replaced` that an adopted change replaces whole
  // leave the queue, staging files and all, unless a change queued after
  // one names its path or a folder above it (a move of its folder takes it
  // along before it is replaced): otherwise every piece written to a file
  // would keep one more staged copy of it until the commit. The caller
  // holds the lock exclusively.
  void DropReplaced(std::unordered_set<const Action*>& replaced);
  // The entry a change of `aPath` acts on at the commit when a request
  // names it by `aEntry`, what the transaction shows there: the path's own
  // entry in the storage where the view shows a staged content (its staging
  // entry) or what a staged move put there (the source's entry, which names
  // the source's file); `aEntry` otherwise. The caller holds the lock.
  nsCOMPtr<nsIWebserverIOEntry> OwnEntry(const nsAString& aPath, nsIWebserverIOEntry* aEntry) const;
  // The queued action leaves the queue: it no longer stages its path.
  void ForgetStaged(const Action& aAction);
  // A new staging file in the destination's temporary directory and the
  // entry over it; in the spool's folder there when the transaction
  // spools. The holder keeps which spool it was made for: QueueStaged
  // keeps that decision, taken once under the lock.
  nsresult MakeStagingEntry(const nsAString& aPath, nsIFile* aTemporaryDirectory,
                            std::unique_ptr<nsWebserverIOStagingFile>& aHolder,
                            RefPtr<nsWebserverFileIOEntry>& aEntry);
  // Queues a change other than a content kept in the spool.
  nsresult Queue(std::unique_ptr<Action> aAction);
  // Records a staged put or copy and queues its action, or keeps it in the
  // spool it was made for. A content made for a spool that has gone since
  // (an abort took it, staging file and all) fails with NS_ERROR_ABORT and
  // leaves nothing.
  nsresult QueueStaged(Action::Kind aKind, const nsAString& aPath,
                       nsIWebserverIOEntry* aDestination,
                       std::unique_ptr<nsWebserverIOStagingFile> aHolder);
  void Clear();

  // A spooled transaction adopted whole: one change of the queue (a kWhole
  // mark there), applied whole at its place by the commit. What the
  // tables of this transaction showed of its contents' paths before went
  // at its adoption, so lookups fall back to it only when the tables have
  // nothing: they then read its records, and only for a path in one of
  // its folders.
  struct SpooledWhole {
    std::unique_ptr<nsWebserverIOContentSpool> spool;
    // Its changes kept in memory, the first `queuedBeforeSpool` of them
    // before the spool's first record.
    std::list<std::unique_ptr<Action>> queued;
    size_t queuedBeforeSpool = 0;
    // The folders (paths with their final "/") its spooled contents lie in.
    std::unordered_set<nsString, vemto::webserver::PathViewHash, vemto::webserver::PathViewEqual>
        folders;
    // Where a content goes whose request saw its path through a change
    // this transaction staged before (a content or a move): the path's own
    // entry, as OwnEntry gave it then, by path.
    std::unordered_map<nsString, nsCOMPtr<nsIWebserverIOEntry>, vemto::webserver::PathViewHash,
                       vemto::webserver::PathViewEqual>
        ownEntries;
  };
  // What adopting `aStaged` does for its changes queued in memory, short of
  // taking them: their destinations as this transaction shows them, the
  // contents they replace dropped, their records joined. Both locks held.
  void JoinQueued(nsWebserverIOTransaction& aStaged);
  // Adopts `aStaged`, which spools, as one SpooledWhole. Both locks held.
  nsresult AdoptSpooled(nsWebserverIOTransaction& aStaged);
  // The newest spooled content of the path: its staging file, the
  // temporary directory it lies in, and where it goes. False when no
  // SpooledWhole holds the path (or its records cannot be read). The
  // caller holds the lock.
  bool FindSpooled(const nsAString& aPath, nsCOMPtr<nsIFile>& aStagingFile,
                   nsCOMPtr<nsIFile>& aTemporaryDirectory,
                   nsCOMPtr<nsIWebserverIOEntry>& aOwn) const;
  // Calls `aVisit` with the name of each spooled content of the directory
  // and its entry, the oldest first. The caller holds the lock.
  void ForEachSpooledChild(
      const nsAString& aDirectory,
      const std::function<void(const nsString&, nsIWebserverIOEntry*)>& aVisit) const;
  // Applies, as one change, the first `aBeforeSpool` of `aQueued`, then the
  // spool's records in their order (each mark taking the next of
  // `aQueued`): all of them, or, when a step fails, none (taken back
  // through a CommitUndo; `aTakenBack` false when that failed too). When
  // `aRetriable`, what was taken back is as before, staging files and all,
  // for the same change to be applied again (`aTakenBack` false when a
  // staging file could not be put back). Each
  // change leaves `aQueued` and mStaged as it is applied; `aPrepare` sees
  // it just before (with whether it was one of `aQueued`), `aApplied` once
  // made; `aKeep`, when given, keeps each
  // of `aQueued` tried (a table of queued paths may view its paths). The
  // caller holds the lock exclusively.
  nsresult ApplyWhole(std::list<std::unique_ptr<Action>>& aQueued, size_t aBeforeSpool,
                      nsWebserverIOContentSpool* aSpool,
                      const std::function<void(Action&, bool aQueued)>& aPrepare,
                      const std::function<void(const Action&)>& aApplied,
                      std::vector<std::unique_ptr<Action>>* aKeep, bool aRetriable,
                      bool& aTakenBack);

  nsReadWriteLock mTransactionLock;
  nsCOMPtr<nsIObserverService> mObserverService;
  RefPtr<nsWebserverIOTransactionManager> mTransactionManager;
  ChildsTable mChilds;
  ChildsTable mDeletedChilds;
  // Once spoolContents was asked: the contents kept on disk, in their
  // order among the changes queued in memory. It goes after mActions, as
  // the folders of its staging files hold theirs too.
  std::unique_ptr<nsWebserverIOContentSpool> mSpool;
  // mSpool's number, never 0 and never given twice in the transaction's
  // life: a staging file names the spool it was made for by it.
  uint64_t mSpoolNumber = 0;
  // How many of mActions come before the spool's first record.
  size_t mQueuedBeforeSpool = 0;
  // The spooled transactions adopted whole, in their order in mActions.
  // After mActions too.
  std::list<SpooledWhole> mSpooledWhole;
  // In staging order; each action holds its staging file.
  std::list<std::unique_ptr<Action>> mActions;
  // The queued puts and copies by their destination path (a view of the
  // action's own), so that a write asks for its staging entry in constant
  // time: a walk of the queue per write made an unpack of many files cost
  // their number squared.
  std::unordered_multimap<std::u16string_view, const Action*> mStaged;
  // What a staged move shows at its destination (the source's entry) and
  // that path's own entry in the storage, by the path without a final "/".
  struct MovedHere {
    nsCOMPtr<nsIWebserverIOEntry> shown;
    nsCOMPtr<nsIWebserverIOEntry> own;
  };
  std::unordered_map<nsString, MovedHere, vemto::webserver::PathViewHash,
                     vemto::webserver::PathViewEqual>
      mMovedHere;
};

#endif

// The contents a transaction committed whole queues on disk rather than in
// memory (nsIWebserverIOTransaction::spoolContents): an unpack stages one
// per member, up to the member bound. Each content's staging file is made
// in a folder of the spool's own in its storage's temporary directory, and
// a record in a record file there (RecordFile) keeps what makes the change
// again at the commit: its path, its destination file, its staging file's
// name and which storage it goes to. Memory keeps one entry per storage,
// not per content.
//
// A content whose destination a record cannot describe (a deletion marker
// to take away, a file the storage keeps open to let go: nsIFile paths
// alone do not rebuild them) stays queued in memory; its record only marks
// its place in the order.
//
// When the spool goes, its folders go, with every staging file not moved
// onto its destination and the record file (what is left after a crash is
// removed at the next start-up with the other staging files).
#ifndef IO_TRANSACTION_CONTENTSPOOL_H
#define IO_TRANSACTION_CONTENTSPOOL_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/file/nsWebserverFileIOEntry.h"
#include "io/transaction/RecordFile.h"
#include "io/transaction/TransactionAction.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIObserverService.h"
#include "nsString.h"

class nsWebserverIOTransactionManager;

class nsWebserverIOContentSpool {
 public:
  using Action = nsWebserverIOTransactionAction;
  using Destination = nsWebserverFileIOEntry::Destination;

  explicit nsWebserverIOContentSpool(nsWebserverIOTransactionManager* aManager);
  ~nsWebserverIOContentSpool();
  nsWebserverIOContentSpool(const nsWebserverIOContentSpool&) = delete;
  nsWebserverIOContentSpool& operator=(const nsWebserverIOContentSpool&) = delete;

  // The spool's folder in the temporary directory, where the staging files
  // of its contents are made; made at the first call for it.
  nsresult FolderIn(nsIFile* aTemporaryDirectory, nsCOMPtr<nsIFile>& aFolder);

  // Whether a record rebuilds the destination whole.
  static bool Describes(const Destination& aDestination);
  // Queues a put or copy of `aPath` whose content is `aStagingFile`, made
  // in FolderIn of the destination's temporary directory. The staging file
  // is then the spool's.
  nsresult AppendContent(Action::Kind aKind, const nsAString& aPath,
                         const Destination& aDestination, nsIFile* aStagingFile);
  // The next change queued in memory comes here in the order.
  nsresult AppendQueuedInMemory();
  bool IsEmpty() const { return !mRecords || mRecords->Count() == 0; }
  // Writes out what is appended so far: from then on the records are only
  // read (Walk), by any number of threads at once.
  nsresult Seal();

  // A content's record as read, viewing the reader's buffer.
  struct Content {
    Action::Kind kind;
    uint32_t storage;
    std::string_view stagingLeaf;
    std::u16string_view path;
    std::string_view destination;
  };
  // Calls `aVisit` for every content's record in their order (the marks of
  // changes queued in memory are skipped) until it sets `aStop`. Sealed
  // spools only.
  nsresult Walk(const std::function<void(const Content&, bool& aStop)>& aVisit) const;
  // The staging file a record names, and where it goes.
  nsresult StagingFileOf(const Content& aContent, nsCOMPtr<nsIFile>& aFile) const;
  nsresult DestinationOf(const Content& aContent, Destination& aDestination) const;

  // The queue again, in its order, for the commit: each record is either a
  // change made again (`aChange`) or the mark of the next change queued in
  // memory (`aChange` null). Any failure to read is the commit's.
  class Reader {
   public:
    Reader(nsWebserverIOContentSpool& aSpool, nsIObserverService* aObserverService);
    nsresult Next(std::unique_ptr<Action>& aChange, bool& aEnd);

   private:
    nsWebserverIOContentSpool& mSpool;
    nsCOMPtr<nsIObserverService> mObserverService;
    std::unique_ptr<vemto::webserver::RecordFile::Reader> mReader;
    nsresult mStart;
    std::string mRecord;
    std::u16string mAligned;
  };

 private:
  // What the contents going to one storage share.
  struct Storage {
    nsCOMPtr<nsIFile> baseDirectory;
    nsCOMPtr<nsIFile> temporaryDirectory;
    bool hasVariants;
    bool writable;
    nsCOMPtr<nsIFile> folder;  // FolderIn(temporaryDirectory)
  };
  struct Folder {
    nsCOMPtr<nsIFile> temporaryDirectory;
    nsCOMPtr<nsIFile> folder;
  };
  nsresult StorageIndex(const Destination& aDestination, uint32_t& aIndex);
  // Takes a record apart: false for the mark of a change queued in memory.
  // `aAligned` holds the path when the record's bytes cannot be viewed as
  // one.
  nsresult Parse(std::string_view aRecord, Content& aContent, bool& aIsContent,
                 std::u16string& aAligned) const;

  const RefPtr<nsWebserverIOTransactionManager> mManager;
  std::vector<Folder> mFolders;
  std::vector<Storage> mStorages;
  // In the first folder made.
  std::unique_ptr<vemto::webserver::RecordFile> mRecords;
};

#endif

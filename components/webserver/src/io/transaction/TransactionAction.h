// One change queued in a write transaction, applied at commit through the
// entries it was staged with and then announced to every process.
#ifndef IO_TRANSACTION_TRANSACTIONACTION_H
#define IO_TRANSACTION_TRANSACTIONACTION_H

#include <memory>
#include <optional>

#include "io/file/FolderChain.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/transaction/SetAside.h"
#include "io/transaction/StagingFile.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

class nsWebserverIOTransactionAction {
 public:
  // kWhole marks the place in the queue of a spooled transaction adopted
  // whole: the transaction applies it, never the action.
  enum Kind : uint16_t { kMkcol = 0, kDelete = 1, kMove = 2, kPut = 3, kCopy = 4, kWhole = 5 };

  // aObserverService may be null: the change is then announced nowhere.
  nsWebserverIOTransactionAction(nsIObserverService* aObserverService, Kind aKind,
                                 nsIWebserverIOEntry* aDestinationEntry,
                                 const nsAString& aDestinationPath);

  // Applies the change (a failure is answered and announces nothing), then
  // announces it. A removal in a storage's own directory that a later
  // change replaces (`aReplaced`) moves what it removes aside into
  // `aSetAside`, for the transaction to discard once that change is made.
  // A folder is made through `aMadeFolders`, the folders its commit made
  // just before (a chain of new ones); any other change lets them go.
  nsresult Commit(std::unique_ptr<vemto::webserver::SetAside>& aSetAside, bool aReplaced,
                  vemto::webserver::FolderChain& aMadeFolders);

  Kind GetKind() const { return mActionType; }
  const nsString& DestinationPath() const { return mDestinationPath; }
  const nsString& SourcePath() const { return mSourcePath; }
  // A put or copy keeps only what makes its destination entry again when
  // it can (nsWebserverFileIOEntry::Destination): each call then answers
  // a new one.
  nsCOMPtr<nsIWebserverIOEntry> DestinationEntry() const;
  // The staging file of a put or copy; null for the other kinds.
  const nsWebserverIOStagingFile* StagingFile() const { return mStagingFile.get(); }

  // Where the change goes, when the entry it was staged with is content
  // staged before it in the same transaction: that content's destination.
  void SetDestinationEntry(nsIWebserverIOEntry* aEntry);

  // Where a put or copy goes, as kept apart from any entry.
  void SetDestination(const nsWebserverFileIOEntry::Destination& aDestination);

  // A move's source path and entry.
  void SetSource(const nsAString& aPath, nsIWebserverIOEntry* aEntry);
  // The staging file that a put or copy moves onto its destination: it
  // goes with the action. No entry over it is kept (an unpack may stage
  // hundreds of thousands): the commit makes one.
  void HoldStagingFile(std::unique_ptr<nsWebserverIOStagingFile> aFile);
  // The staging file stays when the action goes (its folder's owner
  // removes it).
  void LeaveStagingFile() {
    if (mStagingFile) mStagingFile->HandOver();
  }

 private:
  const nsCOMPtr<nsIObserverService> mObserverService;
  const Kind mActionType;
  const nsString mDestinationPath;
  nsCOMPtr<nsIWebserverIOEntry> mDestinationEntry;
  std::optional<nsWebserverFileIOEntry::Destination> mDestination;
  nsString mSourcePath;
  nsCOMPtr<nsIWebserverIOEntry> mSourceEntry;
  std::unique_ptr<nsWebserverIOStagingFile> mStagingFile;
};

namespace vemto::webserver {

// The data text of a change notification: {dest:"..."} with the source as
// ,"src":"..." for a move; paths written as JSON string contents.
nsString ChangeNotificationData(const nsAString& destination, const nsAString& source);

}  // namespace vemto::webserver

#endif

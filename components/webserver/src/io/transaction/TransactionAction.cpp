/*
 * Carries out one queued change of a write transaction and tells observers about it. An action is
 * built with its kind and destination, then given a source (move) or a staging file (put, copy)
 * before Commit() runs; without it Commit() answers NS_ERROR_UNEXPECTED. The destination is held
 * either as an entry or as the data that rebuilds one, and DestinationEntry() hides which.
 * Commit() dispatches on the kind, and only a change that succeeded reaches the notification.
 */
#include "io/transaction/TransactionAction.h"

#include "Log4Sequence.h"
#include "io/file/nsWebserverFileIOEntry.h"

namespace {

// Indexed by Kind, so the order must follow the enum's values 0 to 4. kWhole (5) has no topic;
// Commit() returns before the lookup for it.
const char* const kTopics[] = {"webserver.file.mkcol", "webserver.file.delete",
                               "webserver.file.move", "webserver.file.put", "webserver.file.copy"};

void AppendJSONStringContent(const nsAString& aText, nsString& aOut) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  for (uint32_t i = 0; i < aText.Length(); ++i) {
    const char16_t c = aText.CharAt(i);
    if (c == u'"' || c == u'\\') {
      aOut.Append(u'\\');
      aOut.Append(c);
    } else if (c < 0x20) {
      aOut.AppendLiteral(u"\\u00");
      aOut.Append(kHex[c >> 4]);
      aOut.Append(kHex[c & 0xf]);
    } else {
      aOut.Append(c);
    }
  }
}

}  // namespace

namespace vemto::webserver {

nsString ChangeNotificationData(const nsAString& destination, const nsAString& source) {
  nsString data(u"{dest:\""_ns);
  AppendJSONStringContent(destination, data);
  if (!source.IsEmpty()) {
    data.AppendLiteral(u"\",\"src\":\"");
    AppendJSONStringContent(source, data);
  }
  data.AppendLiteral(u"\"}");
  return data;
}

}  // namespace vemto::webserver

nsWebserverIOTransactionAction::nsWebserverIOTransactionAction(
    nsIObserverService* aObserverService, Kind aKind, nsIWebserverIOEntry* aDestinationEntry,
    const nsAString& aDestinationPath)
    : mObserverService(aObserverService), mActionType(aKind), mDestinationPath(aDestinationPath) {
  SetDestinationEntry(aDestinationEntry);
}

void nsWebserverIOTransactionAction::SetDestinationEntry(nsIWebserverIOEntry* aEntry) {
  mDestinationEntry = aEntry;
  // DestinationEntry() prefers mDestination, so one left from an earlier call would hide the new
  // entry.
  mDestination.reset();
  if (mActionType != kPut && mActionType != kCopy) return;
  mDestination = nsWebserverFileIOEntry::AsDestination(aEntry);
  // The entry is let go only when its data could be taken from it; otherwise it stays as the
  // destination.
  if (mDestination) mDestinationEntry = nullptr;
}

void nsWebserverIOTransactionAction::SetDestination(
    const nsWebserverFileIOEntry::Destination& aDestination) {
  mDestinationEntry = nullptr;
  mDestination = aDestination;
}

nsCOMPtr<nsIWebserverIOEntry> nsWebserverIOTransactionAction::DestinationEntry() const {
  if (!mDestination) return mDestinationEntry;
  const RefPtr<nsWebserverFileIOEntry> entry =
      nsWebserverFileIOEntry::FromDestination(mDestinationPath, *mDestination);
  return static_cast<nsWebserverIOEntryBase*>(entry.get());
}

void nsWebserverIOTransactionAction::SetSource(const nsAString& aPath,
                                               nsIWebserverIOEntry* aEntry) {
  mSourcePath = aPath;
  mSourceEntry = aEntry;
}

void nsWebserverIOTransactionAction::HoldStagingFile(
    std::unique_ptr<nsWebserverIOStagingFile> aFile) {
  mStagingFile = std::move(aFile);
}

nsresult nsWebserverIOTransactionAction::Commit(
    std::unique_ptr<vemto::webserver::SetAside>& aSetAside, bool aReplaced,
    vemto::webserver::FolderChain& aMadeFolders) {
  // Held for the whole call: a put or copy may get a newly built entry here, which nothing else
  // keeps alive.
  const nsCOMPtr<nsIWebserverIOEntry> destination = DestinationEntry();
  NS_ENSURE_TRUE(destination, NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  nsWebserverFileIOEntry* fileEntry = nullptr;
  // Another change may move or remove the folders made so far.
  if (mActionType != kMkcol) aMadeFolders.Release();
  switch (mActionType) {
    case kMkcol: {
      const vemto::webserver::FolderChain::Use chain(aMadeFolders);
      rv = destination->Mkcol();
      break;
    }
    case kDelete:
      fileEntry = nsWebserverFileIOEntry::FromEntry(destination);
      // An entry that is not a file entry is deleted directly, and aSetAside is left as it came.
      rv = fileEntry ? fileEntry->RemoveSettingAside(aSetAside, aReplaced) : destination->Delete();
      break;
    case kMove:
      NS_ENSURE_TRUE(mSourceEntry, NS_ERROR_UNEXPECTED);
      rv = mSourceEntry->Move(destination);
      break;
    case kPut:
    case kCopy: {
      NS_ENSURE_TRUE(mStagingFile, NS_ERROR_UNEXPECTED);
      const RefPtr<nsWebserverFileIOEntry> staged = nsWebserverFileIOEntry::OverStagingFile(
          mDestinationPath, mStagingFile->Directory(), mStagingFile->File());
      // On success the staging file has left its place, so its holder finds nothing to remove; on
      // failure the action still holds it.
      rv = staged->Move(destination);
      break;
    }
    case kWhole:
      return NS_ERROR_UNEXPECTED;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  if (mObserverService) {
    // Only moves carry their source; a copy names its destination alone.
    const nsString data = vemto::webserver::ChangeNotificationData(
        mDestinationPath, mActionType == kMove ? mSourcePath : EmptyString());
    (void)mObserverService->NotifyObservers(nullptr, kTopics[mActionType], data.get());
  }
  return NS_OK;
}

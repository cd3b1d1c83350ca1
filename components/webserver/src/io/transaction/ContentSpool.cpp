/*
 * Turns queued puts and copies into compact byte records and makes them into actions again at the
 * commit. AppendContent finds or makes the storage entry, which may make a folder and, with the
 * first folder, the record file; the record then names that storage by its index. Once the
 * buffered records are flushed, Walk or a Reader passes each one through Parse and joins it again
 * with its entry in mStorages. Entries there must therefore keep their positions while records
 * exist.
 */
#include "io/transaction/ContentSpool.h"

#include <cstdint>
#include <cstring>

#include "io/nsWebserverIOTransactionManager.h"
#include "nsLocalFile.h"

namespace {

// A record of a content: its kind, its storage's index, then its staging
// file's name, its path (UTF-16) and its destination's native path, each
// preceded by its length in bytes. The mark of a change queued in memory
// is the one byte kInMemory.
constexpr uint8_t kInMemory = 0xff;

void AppendBytes(std::string& aRecord, const void* aData, size_t aSize) {
  aRecord.append(static_cast<const char*>(aData), aSize);
}

// The value's raw bytes go in, in the machine's own order, so the type written here must be the
// type Fields::Value reads back.
template <class T>
void AppendValue(std::string& aRecord, T aValue) {
  AppendBytes(aRecord, &aValue, sizeof aValue);
}

void AppendField(std::string& aRecord, const void* aData, size_t aSize) {
  AppendValue(aRecord, uint32_t(aSize));
  AppendBytes(aRecord, aData, aSize);
}

// Takes the record apart from its front; false when it is shorter than
// what it says it holds.
class Fields {
 public:
  // Keeps a view, not a copy: the record's bytes must stay alive and unchanged as long as this
  // object and the fields taken from it.
  explicit Fields(std::string_view aRecord) : mRest(aRecord) {}

  template <class T>
  bool Value(T& aValue) {
    if (mRest.size() < sizeof aValue) return false;
    // Copied as bytes because a value may start at any offset: the storage index follows the
    // one-byte kind and starts at offset 1.
    std::memcpy(&aValue, mRest.data(), sizeof aValue);
    mRest.remove_prefix(sizeof aValue);
    return true;
  }
  // The length is consumed before the size is checked, so after a false the position is inside a
  // broken field and parsing has to stop. A length of 10 with 6 bytes left gives false.
  bool Field(std::string_view& aField) {
    uint32_t size = 0;
    if (!Value(size) || mRest.size() < size) return false;
    aField = mRest.substr(0, size);
    mRest.remove_prefix(size);
    return true;
  }
  bool AtEnd() const { return mRest.empty(); }

 private:
  std::string_view mRest;
};

// Two nulls count as the same file, one null as different. A comparison that fails also counts as
// different, which costs a further entry rather than mixing two directories.
bool SameFile(nsIFile* aFirst, nsIFile* aSecond) {
  if (aFirst == aSecond) return true;
  bool same = false;
  return aFirst && aSecond && NS_SUCCEEDED(aFirst->Equals(aSecond, &same)) && same;
}

}  // namespace

nsWebserverIOContentSpool::nsWebserverIOContentSpool(nsWebserverIOTransactionManager* aManager)
    : mManager(aManager) {}

nsWebserverIOContentSpool::~nsWebserverIOContentSpool() {
  // The record file lies in the first folder, so it is closed before the folders are removed.
  mRecords = nullptr;
  // Failures are ignored: the next preparation of the temporary directory
  // after a restart removes what is left.
  for (const Folder& folder : mFolders) (void)folder.folder->Remove(true);
}

nsresult nsWebserverIOContentSpool::FolderIn(nsIFile* aTemporaryDirectory,
                                             nsCOMPtr<nsIFile>& aFolder) {
  NS_ENSURE_ARG_POINTER(aTemporaryDirectory);
  NS_ENSURE_TRUE(mManager, NS_ERROR_NOT_INITIALIZED);
  for (const Folder& folder : mFolders) {
    if (SameFile(folder.temporaryDirectory, aTemporaryDirectory)) {
      aFolder = folder.folder;
      return NS_OK;
    }
  }
  nsCOMPtr<nsIFile> made;
  nsresult rv = mManager->CreateTempFile(aTemporaryDirectory,
                                         nsWebserverIOTransactionManager::kStagingDirectory,
                                         getter_AddRefs(made));
  NS_ENSURE_SUCCESS(rv, rv);
  // If the record file cannot be made, the folder is removed and not listed, so a later call
  // starts over. A listed folder thus implies that mRecords is set.
  if (!mRecords) {
    nsAutoCString path;
    rv = made->GetNativePath(path);
    // Not a decimal name: no staging file made in the folder takes it.
    path.AppendLiteral("/records");
    if (NS_SUCCEEDED(rv)) rv = vemto::webserver::RecordFile::Create(path, mRecords);
    if (NS_FAILED(rv)) {
      (void)made->Remove(true);
      return rv;
    }
  }
  mFolders.push_back({aTemporaryDirectory, made});
  aFolder = made;
  return NS_OK;
}

bool nsWebserverIOContentSpool::Describes(const Destination& aDestination) {
  return aDestination.file && aDestination.baseDirectory && aDestination.temporaryDirectory &&
         !aDestination.deletedMarker && !aDestination.kept;
}

nsresult nsWebserverIOContentSpool::StorageIndex(const Destination& aDestination,
                                                 uint32_t& aIndex) {
  // aIndex is the loop's own counter: without a match it ends at mStorages.size(), the position
  // the new entry takes. With two entries and no match it stops at 2, and push_back fills
  // mStorages[2].
  for (aIndex = 0; aIndex < mStorages.size(); ++aIndex) {
    const Storage& storage = mStorages[aIndex];
    if (storage.hasVariants == aDestination.hasVariants &&
        storage.writable == aDestination.writable &&
        SameFile(storage.baseDirectory, aDestination.baseDirectory) &&
        SameFile(storage.temporaryDirectory, aDestination.temporaryDirectory)) {
      return NS_OK;
    }
  }
  nsCOMPtr<nsIFile> folder;
  nsresult rv = FolderIn(aDestination.temporaryDirectory, folder);
  NS_ENSURE_SUCCESS(rv, rv);
  mStorages.push_back({aDestination.baseDirectory, aDestination.temporaryDirectory,
                       aDestination.hasVariants, aDestination.writable, folder});
  return NS_OK;
}

nsresult nsWebserverIOContentSpool::AppendContent(Action::Kind aKind, const nsAString& aPath,
                                                  const Destination& aDestination,
                                                  nsIFile* aStagingFile) {
  NS_ENSURE_TRUE(Describes(aDestination) && aStagingFile, NS_ERROR_INVALID_ARG);
  uint32_t storage = 0;
  // This also makes mRecords usable below: a storage entry is added only after FolderIn succeeded,
  // which leaves the record file open.
  nsresult rv = StorageIndex(aDestination, storage);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString leaf;
  // Only the leaf is kept, since StagingFileOf joins it to the storage's folder; a staging file
  // made anywhere else would not be found again.
  rv = aStagingFile->GetNativeLeafName(leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString destination;
  rv = aDestination.file->GetNativePath(destination);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string record;
  // For the leaf "12", the path "/a" and the destination "/srv/a" the record takes 1 + 4 + (4 + 2)
  // + (4 + 4) + (4 + 6) = 29 bytes.
  AppendValue(record, uint8_t(aKind));
  AppendValue(record, storage);
  AppendField(record, leaf.get(), leaf.Length());
  AppendField(record, aPath.BeginReading(), aPath.Length() * sizeof(char16_t));
  AppendField(record, destination.get(), destination.Length());
  return mRecords->Append(record);
}

nsresult nsWebserverIOContentSpool::AppendQueuedInMemory() {
  // There is no record file before FolderIn has succeeded once, so a mark is refused until then.
  NS_ENSURE_TRUE(mRecords, NS_ERROR_NOT_INITIALIZED);
  const char mark = char(kInMemory);
  return mRecords->Append(std::string_view(&mark, 1));
}

nsWebserverIOContentSpool::Reader::Reader(nsWebserverIOContentSpool& aSpool,
                                          nsIObserverService* aObserverService)
    : mSpool(aSpool), mObserverService(aObserverService), mStart(NS_OK) {
  if (!aSpool.mRecords) return;
  // A constructor returns no result, so a failed flush is kept in mStart for Next to report.
  mStart = aSpool.mRecords->Flush();
  mReader = std::make_unique<vemto::webserver::RecordFile::Reader>(*aSpool.mRecords);
}

nsresult nsWebserverIOContentSpool::Parse(std::string_view aRecord, Content& aContent,
                                          bool& aIsContent, std::u16string& aAligned) const {
  Fields fields(aRecord);
  uint8_t kind = 0;
  NS_ENSURE_TRUE(fields.Value(kind), NS_ERROR_FILE_CORRUPTED);
  aIsContent = kind != kInMemory;
  // A mark is the single byte and nothing more; anything after it means a damaged record.
  if (!aIsContent) return fields.AtEnd() ? NS_OK : NS_ERROR_FILE_CORRUPTED;
  if (kind != Action::kPut && kind != Action::kCopy) return NS_ERROR_FILE_CORRUPTED;
  std::string_view path;
  // The bounds check lets callers index mStorages with the value, and AtEnd refuses a record with
  // bytes left over.
  if (!fields.Value(aContent.storage) || aContent.storage >= mStorages.size() ||
      !fields.Field(aContent.stagingLeaf) || !fields.Field(path) ||
      path.size() % sizeof(char16_t) != 0 || !fields.Field(aContent.destination) ||
      !fields.AtEnd()) {
    return NS_ERROR_FILE_CORRUPTED;
  }
  aContent.kind = Action::Kind(kind);
  // The record's bytes lie at any offset of the buffer: the path is only
  // viewed where it is aligned, copied otherwise.
  aContent.path = std::u16string_view();
  // In an aligned buffer, a four-byte leaf puts the path at 1 + 4 + (4 + 4) + 4 = 17, which is
  // odd, so it is copied; a five-byte leaf puts it at 18, and it is viewed.
  if (reinterpret_cast<uintptr_t>(path.data()) % alignof(char16_t) == 0) {
    aContent.path = std::u16string_view(reinterpret_cast<const char16_t*>(path.data()),
                                        path.size() / sizeof(char16_t));
  } else {
    aAligned.resize(path.size() / sizeof(char16_t));
    std::memcpy(aAligned.data(), path.data(), path.size());
    aContent.path = aAligned;
  }
  return NS_OK;
}

nsresult nsWebserverIOContentSpool::Seal() { return mRecords ? mRecords->Flush() : NS_OK; }

nsresult nsWebserverIOContentSpool::Walk(
    const std::function<void(const Content&, bool& aStop)>& aVisit) const {
  if (!mRecords) return NS_OK;
  // Each walk has its own reader and offset, so walks do not disturb one another. Records still in
  // the write buffer would read as a corrupt file, hence Seal first.
  vemto::webserver::RecordFile::Reader reader(*mRecords);
  std::string record;
  std::u16string aligned;
  for (bool stop = false; !stop;) {
    // stop has two sources: Next sets it at the end of the records, the visitor sets it to leave
    // early. Both end the walk with NS_OK.
    nsresult rv = reader.Next(record, stop);
    if (NS_FAILED(rv) || stop) return rv;
    Content content{};
    bool isContent = false;
    rv = Parse(record, content, isContent, aligned);
    NS_ENSURE_SUCCESS(rv, rv);
    // The content views record or aligned, which the next turn overwrites: the visitor must copy
    // what it keeps.
    if (isContent) aVisit(content, stop);
  }
  return NS_OK;
}

nsresult nsWebserverIOContentSpool::StagingFileOf(const Content& aContent,
                                                  nsCOMPtr<nsIFile>& aFile) const {
  NS_ENSURE_TRUE(aContent.storage < mStorages.size(), NS_ERROR_FILE_CORRUPTED);
  // Cloned because AppendNative changes the object it is called on, and the storage's contents
  // share the folder.
  nsresult rv = mStorages[aContent.storage].folder->Clone(getter_AddRefs(aFile));
  NS_ENSURE_SUCCESS(rv, rv);
  return aFile->AppendNative(
      nsDependentCSubstring(aContent.stagingLeaf.data(), uint32_t(aContent.stagingLeaf.size())));
}

nsresult nsWebserverIOContentSpool::DestinationOf(const Content& aContent,
                                                  Destination& aDestination) const {
  NS_ENSURE_TRUE(aContent.storage < mStorages.size(), NS_ERROR_FILE_CORRUPTED);
  const Storage& storage = mStorages[aContent.storage];
  nsCOMPtr<nsIFile> file;
  nsresult rv = NS_NewNativeLocalFile(
      nsDependentCSubstring(aContent.destination.data(), uint32_t(aContent.destination.size())),
      true, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  // The nulls fit what Describes demands before a record is written: no deletion marker and no
  // kept file.
  aDestination = {storage.baseDirectory, storage.temporaryDirectory, file,   nullptr,
                  storage.hasVariants,   storage.writable,           nullptr};
  return NS_OK;
}

nsresult nsWebserverIOContentSpool::Reader::Next(std::unique_ptr<Action>& aChange, bool& aEnd) {
  aChange = nullptr;
  aEnd = !mReader;
  if (aEnd) return NS_OK;
  NS_ENSURE_SUCCESS(mStart, mStart);
  nsresult rv = mReader->Next(mRecord, aEnd);
  if (NS_FAILED(rv) || aEnd) return rv;
  Content content{};
  bool isContent = false;
  rv = mSpool.Parse(mRecord, content, isContent, mAligned);
  // A mark leaves aChange null with aEnd false, which tells the caller to take its next change
  // from memory.
  if (NS_FAILED(rv) || !isContent) return rv;
  nsCOMPtr<nsIFile> staging;
  rv = mSpool.StagingFileOf(content, staging);
  NS_ENSURE_SUCCESS(rv, rv);
  Destination destination;
  rv = mSpool.DestinationOf(content, destination);
  NS_ENSURE_SUCCESS(rv, rv);
  // The path is copied, since content only views mRecord or mAligned, which the next call
  // overwrites.
  const nsString changePath(content.path.data(), uint32_t(content.path.size()));
  aChange = std::make_unique<Action>(mObserverService, content.kind, nullptr, changePath);
  aChange->SetDestination(destination);
  aChange->HoldStagingFile(std::make_unique<nsWebserverIOStagingFile>(
      staging, mSpool.mStorages[content.storage].temporaryDirectory));
  return NS_OK;
}

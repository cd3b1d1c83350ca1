#include "io/transaction/nsWebserverIOTransaction.h"

#include <string_view>
#include <vector>

#include "Log4Sequence.h"
#include "io/entry/nsWebserverDirectoryEntry.h"
#include "io/entry/nsWebserverNoExistsEntry.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/CommitUndo.h"
#include "io/transaction/PathView.h"
#include "io/transaction/QueuedPaths.h"
#include "nsIWritablePropertyBag.h"
#include "nsReadWriteLockGuards.h"

using vemto::webserver::PathView;

namespace {

// "/docs/new.txt" → "/docs/" and "new.txt"; "/docs/sub/" → "/docs/" and
// "sub/". False for a path too short or without a "/" before its name. The
// parent is a view of the path: the tables are asked with it as it is.
bool SplitPath(const nsAString& aPath, std::u16string_view& aParent, nsString& aChild) {
  if (aPath.Length() < 2) return false;
  const uint32_t end = aPath.Last() == u'/' ? aPath.Length() - 1 : aPath.Length();
  const size_t slash = PathView(aPath).substr(0, end).rfind(u'/');
  if (slash == std::u16string_view::npos) return false;
  aParent = PathView(aPath).substr(0, slash + 1);
  aChild = Substring(aPath, uint32_t(slash) + 1);
  return true;
}

// "/docs/sub/" and "/docs/sub" name one place. Compared in place: a commit
// compares each change's path with those of the removals set aside before
// it.
bool SamePath(const nsAString& aFirst, const nsAString& aSecond) {
  auto length = [](const nsAString& aText) {
    return aText.Length() > 1 && aText.Last() == u'/' ? aText.Length() - 1 : aText.Length();
  };
  const uint32_t first = length(aFirst);
  return first == length(aSecond) && std::u16string_view(aFirst.BeginReading(), first) ==
                                         std::u16string_view(aSecond.BeginReading(), first);
}

// "/docs/sub/" → "/docs/sub": one key for both spellings of a path.
std::u16string_view NamePath(const nsAString& aPath) {
  const std::u16string_view path = PathView(aPath);
  return path.size() > 1 && path.back() == u'/' ? path.substr(0, path.size() - 1) : path;
}

bool IsStageablePath(const nsAString& aPath) {
  std::u16string_view parent;
  nsString child;
  return SplitPath(aPath, parent, child);
}

// A path's own entry as a request resolved it before a change made the
// path: missing, standing for where a write lands (its delegate). A later
// change of the path in the same transaction acts there, once the earlier
// one made it.
nsCOMPtr<nsIWebserverIOEntry> WhereMissingLands(nsIWebserverIOEntry* aEntry) {
  constexpr int kMostHops = 8;  // a chain longer than any storage builds
  nsCOMPtr<nsIWebserverIOEntry> current = aEntry;
  for (int hop = 0; current && hop < kMostHops; ++hop) {
    bool exists = true;
    nsCOMPtr<nsIWebserverIOEntry> delegate;
    if (NS_FAILED(current->GetExists(&exists)) || exists ||
        NS_FAILED(current->GetDelegateEntry(getter_AddRefs(delegate))) || !delegate) {
      break;
    }
    current = delegate;
  }
  return current;
}

bool SameObject(nsISupports* aFirst, nsISupports* aSecond) {
  nsCOMPtr<nsISupports> first = do_QueryInterface(aFirst);
  nsCOMPtr<nsISupports> second = do_QueryInterface(aSecond);
  return first && first == second;
}

// Whether a request's entry is the one the transaction showed it: the same
// object, or one over the same file where a change lands. A queued change
// keeps only what rebuilds its destination, so the entry it hands on later
// (an adopted change's) is a new object over that file.
bool ShowsSameFile(nsIWebserverIOEntry* aShown, nsIWebserverIOEntry* aEntry) {
  if (SameObject(aShown, aEntry)) return true;
  const auto shown = nsWebserverFileIOEntry::AsDestination(aShown);
  const auto entry = shown ? nsWebserverFileIOEntry::AsDestination(aEntry) : std::nullopt;
  if (!entry || !shown->file || !entry->file) return false;
  bool same = shown->file == entry->file;
  if (!same && NS_FAILED(shown->file->Equals(entry->file, &same))) return false;
  return same;
}

nsIWebserverIOEntry* AsEntry(nsWebserverFileIOEntry* aEntry) {
  return static_cast<nsWebserverIOEntryBase*>(aEntry);
}

}  // namespace

// The class answers its own IID too, for callers that need the object behind
// the interface.
NS_IMPL_ISUPPORTS(nsWebserverIOTransaction, nsIWebserverIOTransaction, nsWebserverIOTransaction)

nsWebserverIOTransaction::nsWebserverIOTransaction(nsWebserverIOTransactionManager* aManager,
                                                   nsIObserverService* aObserverService)
    : mObserverService(aObserverService), mTransactionManager(aManager) {}

// The actions go first, and their staging files with them.
nsWebserverIOTransaction::~nsWebserverIOTransaction() = default;

nsresult nsWebserverIOTransaction::AppendFile(const nsAString& aPath, nsIWebserverIOEntry* aEntry,
                                              bool aPresent) {
  std::u16string_view parent;
  nsString child;
  NS_ENSURE_TRUE(SplitPath(aPath, parent, child), NS_ERROR_FAILURE);
  Recorded recorded;
  recorded.entry = aEntry;
  if (!aPresent) recorded.entry = new nsWebserverNoExistsEntry(aPath, aEntry);
  Record(parent, child, recorded, aPresent);
  return NS_OK;
}

void nsWebserverIOTransaction::Record(std::u16string_view aParent, const nsString& aChild,
                                      const Recorded& aRecorded, bool aPresent) {
  ChildsTable& table = aPresent ? mChilds : mDeletedChilds;
  auto children = table.find(aParent);
  if (children == table.end()) {
    children = table.try_emplace(nsString(aParent.data(), uint32_t(aParent.size()))).first;
  }
  children->second[aChild] = aRecorded;

  ChildsTable& other = aPresent ? mDeletedChilds : mChilds;
  auto set = other.find(aParent);
  if (set != other.end()) {
    set->second.erase(aChild);
    if (set->second.empty()) other.erase(set);
  }
}

bool nsWebserverIOTransaction::IsRecorded(const nsAString& aPath) const {
  std::u16string_view parent;
  nsString child;
  if (!SplitPath(aPath, parent, child)) return false;
  for (const ChildsTable* table : {&mChilds, &mDeletedChilds}) {
    const auto set = table->find(parent);
    if (set != table->end() && set->second.contains(child)) return true;
  }
  return false;
}

void nsWebserverIOTransaction::DropRecord(const nsAString& aPath) {
  std::u16string_view parent;
  nsString child;
  if (!SplitPath(aPath, parent, child)) return;
  for (ChildsTable* table : {&mChilds, &mDeletedChilds}) {
    auto set = table->find(parent);
    if (set == table->end()) continue;
    set->second.erase(child);
    if (set->second.empty()) table->erase(set);
  }
}

already_AddRefed<nsIWebserverIOEntry> nsWebserverIOTransaction::EntryOf(const nsAString& aPath,
                                                                        const Recorded& aRecorded) {
  if (aRecorded.entry) return do_AddRef(aRecorded.entry.get());
  RefPtr<nsWebserverFileIOEntry> staged = nsWebserverFileIOEntry::OverStagingFile(
      aPath, aRecorded.stagingDirectory, aRecorded.stagingFile);
  return do_AddRef(AsEntry(staged.get()));
}

bool nsWebserverIOTransaction::IsOwnStagingEntry(const nsAString& aPath,
                                                 nsIWebserverIOEntry* aEntry) {
  nsAutoSharedLock guard(&mTransactionLock);
  return StagedAction(aPath, aEntry) != nullptr;
}

const nsWebserverIOTransactionAction* nsWebserverIOTransaction::StagedAction(
    const nsAString& aPath, nsIWebserverIOEntry* aEntry) const {
  const nsWebserverFileIOEntry* const entry = nsWebserverFileIOEntry::FromEntry(aEntry);
  if (!entry) return nullptr;
  const auto [first, last] = mStaged.equal_range(PathView(aPath));
  for (auto staged = first; staged != last; ++staged) {
    if (entry->IsOver(staged->second->StagingFile()->File())) return staged->second;
  }
  return nullptr;
}

nsCOMPtr<nsIWebserverIOEntry> nsWebserverIOTransaction::OwnEntry(
    const nsAString& aPath, nsIWebserverIOEntry* aEntry) const {
  if (const Action* staged = StagedAction(aPath, aEntry)) {
    return WhereMissingLands(staged->DestinationEntry());
  }
  const auto moved = mMovedHere.find(NamePath(aPath));
  if (moved != mMovedHere.end() && ShowsSameFile(moved->second.shown, aEntry)) {
    return WhereMissingLands(moved->second.own);
  }
  // Over the staging file of a content a spooled change holds: where that
  // content goes.
  nsCOMPtr<nsIFile> stagingFile;
  nsCOMPtr<nsIFile> temporaryDirectory;
  nsCOMPtr<nsIWebserverIOEntry> own;
  if (nsWebserverFileIOEntry::FromEntry(aEntry) && !mSpooledWhole.empty() &&
      FindSpooled(aPath, stagingFile, temporaryDirectory, own)) {
    const RefPtr<nsWebserverFileIOEntry> spooled =
        nsWebserverFileIOEntry::OverStagingFile(aPath, temporaryDirectory, stagingFile);
    if (ShowsSameFile(AsEntry(spooled.get()), aEntry)) return WhereMissingLands(own);
  }
  return aEntry;
}

void nsWebserverIOTransaction::ForgetStaged(const Action& aAction) {
  if (aAction.GetKind() != Action::kPut && aAction.GetKind() != Action::kCopy) return;
  const auto [first, last] = mStaged.equal_range(PathView(aAction.DestinationPath()));
  for (auto staged = first; staged != last; ++staged) {
    if (staged->second == &aAction) {
      mStaged.erase(staged);
      return;
    }
  }
}

nsresult nsWebserverIOTransaction::MakeStagingEntry(
    const nsAString& aPath, nsIFile* aTemporaryDirectory,
    std::unique_ptr<nsWebserverIOStagingFile>& aHolder, RefPtr<nsWebserverFileIOEntry>& aEntry) {
  NS_ENSURE_TRUE(mTransactionManager, NS_ERROR_NOT_INITIALIZED);
  const bool directory = !aPath.IsEmpty() && aPath.Last() == u'/';
  // A spooled content's staging file lies in the spool's folder, which
  // takes it along when the spool goes.
  nsCOMPtr<nsIFile> madeIn = aTemporaryDirectory;
  uint64_t spool = 0;
  {
    nsAutoExclusiveLock guard(&mTransactionLock);
    if (mSpool) {
      nsresult rv = mSpool->FolderIn(aTemporaryDirectory, madeIn);
      NS_ENSURE_SUCCESS(rv, rv);
      spool = mSpoolNumber;
    }
  }
  nsCOMPtr<nsIFile> file;
  nsresult rv = mTransactionManager->CreateTempFile(
      madeIn,
      directory ? nsWebserverIOTransactionManager::kStagingDirectory
                : nsWebserverIOTransactionManager::kStagingFile,
      getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  aHolder = std::make_unique<nsWebserverIOStagingFile>(file, aTemporaryDirectory, spool);
  aEntry = nsWebserverFileIOEntry::OverStagingFile(aPath, aTemporaryDirectory, file);
  return NS_OK;
}

nsresult nsWebserverIOTransaction::QueueStaged(Action::Kind aKind, const nsAString& aPath,
                                               nsIWebserverIOEntry* aDestination,
                                               std::unique_ptr<nsWebserverIOStagingFile> aHolder) {
  std::u16string_view parent;
  nsString child;
  NS_ENSURE_TRUE(SplitPath(aPath, parent, child), NS_ERROR_FAILURE);
  nsAutoExclusiveLock guard(&mTransactionLock);
  nsCOMPtr<nsIWebserverIOEntry> own = OwnEntry(aPath, aDestination);
  if (aHolder->Spool() != 0) {
    // Its folder went with the spool it was made for.
    if (!mSpool || aHolder->Spool() != mSpoolNumber) return NS_ERROR_ABORT;
    const auto destination = nsWebserverFileIOEntry::AsDestination(own);
    if (destination && nsWebserverIOContentSpool::Describes(*destination)) {
      // A failure leaves nothing queued: the staging file goes with its
      // holder.
      nsresult rv = mSpool->AppendContent(aKind, aPath, *destination, aHolder->File());
      NS_ENSURE_SUCCESS(rv, rv);
      aHolder->HandOver();
      return NS_OK;
    }
  }
  auto action = std::make_unique<Action>(mObserverService, aKind, own, aPath);
  action->HoldStagingFile(std::move(aHolder));
  const nsWebserverIOStagingFile* const staging = action->StagingFile();
  const Action* const queued = action.get();
  nsresult rv = Queue(std::move(action));
  NS_ENSURE_SUCCESS(rv, rv);
  Record(parent, child, {nullptr, staging->File(), staging->Directory()}, true);
  mStaged.emplace(PathView(queued->DestinationPath()), queued);
  return NS_OK;
}

nsresult nsWebserverIOTransaction::Queue(std::unique_ptr<Action> aAction) {
  if (mSpool && !mSpool->IsEmpty()) {
    nsresult rv = mSpool->AppendQueuedInMemory();
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (mSpool) {
    ++mQueuedBeforeSpool;
  }
  mActions.push_back(std::move(aAction));
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOTransaction::SpoolContents() {
  NS_ENSURE_TRUE(mTransactionManager, NS_ERROR_NOT_INITIALIZED);
  nsAutoExclusiveLock guard(&mTransactionLock);
  if (mSpool) return NS_OK;
  mSpool = std::make_unique<nsWebserverIOContentSpool>(mTransactionManager);
  ++mSpoolNumber;
  mQueuedBeforeSpool = mActions.size();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOTransaction::Mkcol(const nsAString& aPath, nsIWebserverIOEntry* aEntry) {
  // Refused before anything is queued, so a refusal leaves no trace.
  if (aPath.Length() < 2 || !IsStageablePath(aPath)) return NS_ERROR_FAILURE;
  nsAutoExclusiveLock guard(&mTransactionLock);
  nsCOMPtr<nsIWebserverIOEntry> own = OwnEntry(aPath, aEntry);
  nsCOMPtr<nsIWebserverIOEntry> directory = new nsWebserverDirectoryEntry(aPath, true, nullptr);
  nsresult rv = Queue(std::make_unique<Action>(mObserverService, Action::kMkcol, own, aPath));
  NS_ENSURE_SUCCESS(rv, rv);
  return AppendFile(aPath, directory, true);
}

NS_IMETHODIMP nsWebserverIOTransaction::Delete(const nsAString& aPath,
                                               nsIWebserverIOEntry* aEntry) {
  // Refused before anything is queued, so a refusal leaves no trace.
  if (aPath.Length() < 2 || !IsStageablePath(aPath)) return NS_ERROR_FAILURE;
  nsAutoExclusiveLock guard(&mTransactionLock);
  nsCOMPtr<nsIWebserverIOEntry> own = OwnEntry(aPath, aEntry);
  nsresult rv = Queue(std::make_unique<Action>(mObserverService, Action::kDelete, own, aPath));
  NS_ENSURE_SUCCESS(rv, rv);
  return AppendFile(aPath, own, false);
}

NS_IMETHODIMP nsWebserverIOTransaction::Move(const nsAString& aSourcePath,
                                             const nsAString& aDestinationPath,
                                             nsIWebserverIOEntry* aSourceEntry,
                                             nsIWebserverIOEntry* aDestinationEntry) {
  if (aSourcePath.Length() < 2 || aDestinationPath.Length() < 2) return NS_ERROR_FAILURE;
  // Refused before anything is recorded, so a refusal leaves no trace.
  if (!IsStageablePath(aSourcePath) || !IsStageablePath(aDestinationPath)) {
    return NS_ERROR_FAILURE;
  }
  nsAutoExclusiveLock guard(&mTransactionLock);
  // The view shows what moves at its destination; the commit moves the
  // source path's own file onto the destination path's own place.
  nsCOMPtr<nsIWebserverIOEntry> source = OwnEntry(aSourcePath, aSourceEntry);
  nsCOMPtr<nsIWebserverIOEntry> destination = OwnEntry(aDestinationPath, aDestinationEntry);
  auto action =
      std::make_unique<Action>(mObserverService, Action::kMove, destination, aDestinationPath);
  action->SetSource(aSourcePath, source);
  nsresult rv = Queue(std::move(action));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AppendFile(aDestinationPath, aSourceEntry, true);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AppendFile(aSourcePath, source, false);
  NS_ENSURE_SUCCESS(rv, rv);
  mMovedHere.insert_or_assign(
      nsString(NamePath(aDestinationPath).data(), uint32_t(NamePath(aDestinationPath).size())),
      MovedHere{aSourceEntry, destination});
  return NS_OK;
}

namespace {

nsresult TemporaryDirectoryOf(nsIWebserverIOEntry* aEntry, nsCOMPtr<nsIFile>& aDirectory) {
  NS_ENSURE_ARG_POINTER(aEntry);
  nsCOMPtr<nsIFile> tempDir;
  nsresult rv = aEntry->GetTemporaryDirectory(getter_AddRefs(tempDir));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(tempDir.get(), NS_ERROR_UNEXPECTED);
  aDirectory = tempDir;
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP nsWebserverIOTransaction::Copy(const nsAString& aDestinationPath,
                                             nsIWebserverIOEntry* aSourceEntry,
                                             nsIWebserverIOEntry* aDestinationEntry) {
  if (aDestinationPath.Length() < 2 || !IsStageablePath(aDestinationPath)) {
    return NS_ERROR_FAILURE;
  }
  NS_ENSURE_ARG_POINTER(aSourceEntry);
  nsCOMPtr<nsIFile> tempDir;
  nsresult rv = TemporaryDirectoryOf(aDestinationEntry, tempDir);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<nsWebserverIOStagingFile> holder;
  RefPtr<nsWebserverFileIOEntry> staging;
  rv = MakeStagingEntry(aDestinationPath, tempDir, holder, staging);
  NS_ENSURE_SUCCESS(rv, rv);
  // A copy that failed leaves nothing staged: its staging file goes with
  // the holder.
  rv = aSourceEntry->Copy(AsEntry(staging));
  if (NS_FAILED(rv)) return rv;
  return QueueStaged(Action::kCopy, aDestinationPath, aDestinationEntry, std::move(holder));
}

NS_IMETHODIMP nsWebserverIOTransaction::Put(const nsAString& aPath, nsIWebserverIOEntry* aEntry,
                                            nsIInputStream* aContent, bool aTruncate,
                                            uint64_t aOffset, uint64_t aLength,
                                            uint64_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aWritten);
  *aWritten = 0;
  if (aPath.Length() < 2 || !IsStageablePath(aPath)) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> tempDir;
  nsresult rv = TemporaryDirectoryOf(aEntry, tempDir);
  NS_ENSURE_SUCCESS(rv, rv);

  // A path staged before resolves to an entry over the staging file this
  // transaction made for it: that file is written in place. Any other
  // entry, wherever its file lies, is the live one and gets a staged copy.
  if (IsOwnStagingEntry(aPath, aEntry)) {
    if (aTruncate) {
      uint64_t size = 0;
      rv = aEntry->GetSize(&size);
      NS_ENSURE_SUCCESS(rv, rv);
      if (size != 0) {
        rv = aEntry->Delete();
        NS_ENSURE_SUCCESS(rv, rv);
        rv = aEntry->CreateFile();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
    return aEntry->Put(aContent, aOffset, aLength, aWritten);
  }

  std::unique_ptr<nsWebserverIOStagingFile> holder;
  RefPtr<nsWebserverFileIOEntry> staging;
  rv = MakeStagingEntry(aPath, tempDir, holder, staging);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aTruncate) {
    // The write changes a copy of what is there.
    bool exists = false;
    if (NS_SUCCEEDED(aEntry->GetExists(&exists)) && exists) {
      rv = aEntry->Copy(AsEntry(staging));
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  // A write that failed leaves nothing staged.
  rv = staging->Put(aContent, aOffset, aLength, aWritten);
  if (NS_FAILED(rv)) return rv;
  return QueueStaged(Action::kPut, aPath, aEntry, std::move(holder));
}

NS_IMETHODIMP nsWebserverIOTransaction::GetEntry(const nsAString& aPath,
                                                 nsIWebserverIOEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  std::u16string_view parent;
  nsString child;
  if (!SplitPath(aPath, parent, child)) return NS_ERROR_FAILURE;
  nsAutoSharedLock guard(&mTransactionLock);
  for (const ChildsTable* table : {&mChilds, &mDeletedChilds}) {
    auto set = table->find(parent);
    if (set == table->end()) continue;
    auto found = set->second.find(child);
    if (found == set->second.end()) continue;
    *aEntry = EntryOf(aPath, found->second).take();
    return NS_OK;
  }
  nsCOMPtr<nsIFile> stagingFile;
  nsCOMPtr<nsIFile> temporaryDirectory;
  nsCOMPtr<nsIWebserverIOEntry> own;
  if (!FindSpooled(aPath, stagingFile, temporaryDirectory, own)) return NS_ERROR_FAILURE;
  const RefPtr<nsWebserverFileIOEntry> staged =
      nsWebserverFileIOEntry::OverStagingFile(aPath, temporaryDirectory, stagingFile);
  *aEntry = do_AddRef(AsEntry(staged.get())).take();
  return NS_OK;
}

// The root "/" too: what is staged at the top shows in its listing.
nsresult nsWebserverIOTransaction::FillNameBag(const nsAString& aDirectory,
                                               nsIWritablePropertyBag2* aListing) {
  if (aDirectory.IsEmpty() || !aListing) return NS_OK;
  nsAutoSharedLock guard(&mTransactionLock);
  // The spooled changes first: the tables show only changes after them
  // for the paths they hold.
  ForEachSpooledChild(aDirectory, [&](const nsString& aName, nsIWebserverIOEntry* aEntry) {
    (void)aListing->SetPropertyAsInterface(aName, aEntry);
  });
  auto present = mChilds.find(PathView(aDirectory));
  if (present != mChilds.end()) {
    for (const auto& [name, recorded] : present->second) {
      const nsCOMPtr<nsIWebserverIOEntry> entry = EntryOf(aDirectory + name, recorded);
      (void)aListing->SetPropertyAsInterface(name, entry);
    }
  }
  auto missing = mDeletedChilds.find(PathView(aDirectory));
  if (missing != mDeletedChilds.end()) {
    nsCOMPtr<nsIWritablePropertyBag> bag = do_QueryInterface(aListing);
    if (!bag) {
      NS_ENSURE_TRUE(bag, NS_OK);
    }
    for (const auto& [name, entry] : missing->second) (void)bag->DeleteProperty(name);
  }
  return NS_OK;
}

bool nsWebserverIOTransaction::StagesChildrenOf(const nsAString& aDirectory) {
  nsAutoSharedLock guard(&mTransactionLock);
  const std::u16string_view directory = PathView(aDirectory);
  if (mChilds.contains(directory) || mDeletedChilds.contains(directory)) return true;
  for (const SpooledWhole& whole : mSpooledWhole) {
    if (whole.folders.contains(directory)) return true;
  }
  return false;
}

nsresult nsWebserverIOTransaction::FillNameSet(const nsAString& aDirectory,
                                               std::set<nsString>* aListing) {
  if (aDirectory.IsEmpty() || !aListing) return NS_OK;
  nsAutoSharedLock guard(&mTransactionLock);
  ForEachSpooledChild(
      aDirectory, [&](const nsString& aName, nsIWebserverIOEntry*) { aListing->insert(aName); });
  auto present = mChilds.find(PathView(aDirectory));
  if (present != mChilds.end()) {
    for (const auto& [name, entry] : present->second) aListing->insert(name);
  }
  auto missing = mDeletedChilds.find(PathView(aDirectory));
  if (missing != mDeletedChilds.end()) {
    for (const auto& [name, entry] : missing->second) aListing->erase(name);
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOTransaction::Commit() {
  nsAutoExclusiveLock guard(&mTransactionLock);
  // Change by change, a failure keeps what was applied and the rest
  // queued, which the spool's order of records does not keep apart. (A
  // spooled change adopted whole is one change of the queue.)
  if (mSpool) return NS_ERROR_NOT_IMPLEMENTED;
  // What removals moved aside, by path: each is discarded as soon as the
  // change that replaces it is made, so that a crash before a replacement
  // arrives leaves the old one to be put back at start-up, and nothing set
  // aside stays hidden in a folder that a later change of the transaction
  // moves. Each is kept with the removal that set it aside.
  struct Held {
    nsString path;
    std::unique_ptr<vemto::webserver::SetAside> item;
    std::unique_ptr<Action> removal;
  };
  std::vector<Held> setAside;
  vemto::webserver::FolderChain madeFolders;
  // The changes applied so far: kept until the commit ends, since the
  // table of queued paths holds views of their paths, which other changes
  // may share.
  std::vector<std::unique_ptr<Action>> applied;
  nsWebserverIOTransactionQueuedPaths queued(mActions);
  for (const SpooledWhole& whole : mSpooledWhole) {
    for (const std::unique_ptr<Action>& action : whole.queued) queued.Add(*action);
  }
  // A set-aside whose replacement is now made goes with its removal.
  auto arrived = [&](const nsString& aDestination) {
    for (Held& aside : setAside) {
      if (aside.removal && SamePath(aside.path, aDestination)) {
        applied.push_back(std::move(aside.removal));
      }
    }
    std::erase_if(setAside, [&](const Held& aItem) { return SamePath(aItem.path, aDestination); });
  };
  // What was set aside for a replacement that has not arrived goes back;
  // the changes made before stay made. A removal whose set-aside went back
  // is not applied: a retried commit makes it again before its
  // replacement.
  auto putBack = [&]() {
    std::list<std::unique_ptr<Action>> again;
    for (Held& aside : setAside) {
      if (aside.item->Restore() && aside.removal) again.push_back(std::move(aside.removal));
    }
    mActions.splice(mActions.begin(), again);
  };
  while (!mActions.empty()) {
    if (mActions.front()->GetKind() == Action::kWhole) {
      queued.Remove(*mActions.front());
      madeFolders.Release();
      SpooledWhole& whole = mSpooledWhole.front();
      // Its changes kept in memory, as they are tried: until it is whole
      // their records and what they replace stay, as a failure puts them
      // back in the queue.
      std::vector<std::unique_ptr<Action>> tried;
      // What it places over a set-aside (a spooled content is in no
      // table): those set-asides go once it is whole.
      std::vector<nsString> landed;
      bool takenBack = true;
      const nsresult rv = ApplyWhole(
          whole.queued, whole.queuedBeforeSpool, whole.spool.get(),
          [&](Action& aAction, bool aQueued) {
            if (aQueued) queued.Remove(aAction);
            const auto own = whole.ownEntries.find(PathView(aAction.DestinationPath()));
            if (own != whole.ownEntries.end()) aAction.SetDestinationEntry(own->second);
          },
          [&](const Action& aAction) {
            for (const Held& aside : setAside) {
              if (SamePath(aside.path, aAction.DestinationPath())) {
                landed.push_back(aAction.DestinationPath());
                break;
              }
            }
          },
          &tried, true, takenBack);
      if (NS_FAILED(rv) && takenBack) {
        // Taken back whole, staging files and all: it stays first in the
        // queue, as it was, for a commit again.
        for (auto action = tried.rbegin(); action != tried.rend(); ++action) {
          const Action::Kind kind = (*action)->GetKind();
          if (kind == Action::kPut || kind == Action::kCopy) {
            mStaged.emplace(PathView((*action)->DestinationPath()), action->get());
          }
          whole.queued.push_front(std::move(*action));
        }
        putBack();
        return rv;
      }
      if (NS_FAILED(rv)) {
        // What could not be put back is lost to it: it leaves the queue,
        // and what it recorded in the tables with it, rather than being
        // applied again without some of its contents.
        for (const std::unique_ptr<Action>& action : whole.queued) {
          ForgetStaged(*action);
          queued.Remove(*action);
        }
        for (const std::unique_ptr<Action>& action : tried) {
          if (!queued.Touches(action->DestinationPath())) DropRecord(action->DestinationPath());
        }
        for (const std::unique_ptr<Action>& action : whole.queued) {
          if (!queued.Touches(action->DestinationPath())) DropRecord(action->DestinationPath());
        }
        nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
        LOG4_ERROR(logger,
                   "A change of many steps failed, could not be kept whole and left the queue "
                   "(0x%08x)",
                   unsigned(rv));
        mSpooledWhole.pop_front();
        mActions.pop_front();
        putBack();
        for (std::unique_ptr<Action>& action : tried) applied.push_back(std::move(action));
        return rv;
      }
      for (std::unique_ptr<Action>& action : tried) {
        if (!queued.Touches(action->DestinationPath())) DropRecord(action->DestinationPath());
        if (action->GetKind() != Action::kDelete) arrived(action->DestinationPath());
        applied.push_back(std::move(action));
      }
      for (const nsString& path : landed) arrived(path);
      mSpooledWhole.pop_front();
      applied.push_back(std::move(mActions.front()));
      mActions.pop_front();
      continue;
    }
    std::unique_ptr<vemto::webserver::SetAside> held;
    const Action& action = *mActions.front();
    const nsString& destination = action.DestinationPath();
    queued.Remove(action);
    // A spooled content queued later replaces it too (its records are read
    // only for a removal, which would otherwise leave the path empty should
    // the spooled change fail): the old one waits aside until it lands.
    bool replaced = queued.Places(destination);
    if (!replaced && action.GetKind() == Action::kDelete && !mSpooledWhole.empty()) {
      nsCOMPtr<nsIFile> stagingFile;
      nsCOMPtr<nsIFile> temporaryDirectory;
      nsCOMPtr<nsIWebserverIOEntry> own;
      replaced = FindSpooled(destination, stagingFile, temporaryDirectory, own);
    }
    nsresult rv = mActions.front()->Commit(held, replaced, madeFolders);
    const bool setsAside = held != nullptr;
    if (setsAside) setAside.push_back({destination, std::move(held), nullptr});
    if (NS_FAILED(rv)) {
      // The set-aside this change was to replace goes back too.
      putBack();
      return rv;
    }
    // Its removal goes with what it set aside, but stays until the end:
    // the queued paths may view its path.
    if (action.GetKind() != Action::kDelete) arrived(destination);
    // Applied: it is never applied again, its staging file has moved onto
    // its destination, and its paths show what the storage holds now
    // unless a later change stages them again.
    ForgetStaged(action);
    if (!queued.Touches(destination)) DropRecord(destination);
    if (!action.SourcePath().IsEmpty() && !queued.Touches(action.SourcePath())) {
      DropRecord(action.SourcePath());
    }
    if (setsAside) {
      setAside.back().removal = std::move(mActions.front());
    } else {
      applied.push_back(std::move(mActions.front()));
    }
    mActions.pop_front();
  }
  Clear();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOTransaction::CommitWhole() {
  nsAutoExclusiveLock guard(&mTransactionLock);
  // Only what the record can take back: a removal or a move would lose
  // what it took away should a later step fail.
  for (const std::unique_ptr<Action>& action : mActions) {
    const Action::Kind kind = action->GetKind();
    if (kind != Action::kMkcol && kind != Action::kPut && kind != Action::kCopy) {
      return NS_ERROR_NOT_IMPLEMENTED;
    }
  }
  // Nobody sees the tables meanwhile (the lock is held), and after the
  // commit nothing of it stays staged either way.
  bool takenBack = true;
  const nsresult rv = ApplyWhole(
      mActions, mSpool ? mQueuedBeforeSpool : mActions.size(), mSpool.get(), nullptr,
      [&](const Action& aAction) { DropRecord(aAction.DestinationPath()); }, nullptr, false,
      takenBack);
  // Applied or taken back: nothing of it stays staged.
  Clear();
  return rv;
}

nsresult nsWebserverIOTransaction::ApplyWhole(std::list<std::unique_ptr<Action>>& aQueued,
                                              size_t aBeforeSpool,
                                              nsWebserverIOContentSpool* aSpool,
                                              const std::function<void(Action&, bool)>& aPrepare,
                                              const std::function<void(const Action&)>& aApplied,
                                              std::vector<std::unique_ptr<Action>>* aKeep,
                                              bool aRetriable, bool& aTakenBack) {
  vemto::webserver::CommitUndo undo;
  if (aRetriable) undo.KeepSources();
  nsresult rv = NS_OK;
  {
    const vemto::webserver::CommitUndo::Use noted(undo);
    vemto::webserver::FolderChain madeFolders;
    // Each change goes, with its record, its entries and its staging file,
    // once it is made: the undo then grows as the queue shrinks, and the
    // commit holds about what the staging did, not the two at once.
    auto apply = [&](const std::unique_ptr<Action>& aAction, bool aQueued) {
      ForgetStaged(*aAction);
      if (aPrepare) aPrepare(*aAction, aQueued);
      std::unique_ptr<vemto::webserver::SetAside> unused;
      const nsresult applied = aAction->Commit(unused, false, madeFolders);
      if (NS_SUCCEEDED(applied) && aApplied) aApplied(*aAction);
      return applied;
    };
    auto applyQueued = [&]() {
      // More marks than changes: the record file is not the one written.
      if (aQueued.empty()) return NS_ERROR_FILE_CORRUPTED;
      std::unique_ptr<Action> action = std::move(aQueued.front());
      aQueued.pop_front();
      const nsresult applied = apply(action, true);
      if (aKeep) aKeep->push_back(std::move(action));
      return applied;
    };
    for (size_t first = aBeforeSpool; NS_SUCCEEDED(rv) && first > 0; --first) {
      rv = applyQueued();
    }
    if (aSpool && NS_SUCCEEDED(rv)) {
      nsWebserverIOContentSpool::Reader spooled(*aSpool, mObserverService);
      for (bool end = false; NS_SUCCEEDED(rv);) {
        std::unique_ptr<Action> change;
        rv = spooled.Next(change, end);
        if (NS_FAILED(rv) || end) break;
        if (!change) {
          rv = applyQueued();
          continue;
        }
        rv = apply(change, false);
        // Its record names it again should the change be applied again.
        if (aRetriable) change->LeaveStagingFile();
      }
    }
  }
  aTakenBack = true;
  if (NS_SUCCEEDED(rv)) {
    undo.Keep();
  } else if (!undo.Undo()) {
    aTakenBack = false;
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_ERROR(logger, "A change that failed could not be taken back whole (0x%08x)", unsigned(rv));
  } else if (aRetriable && !undo.SourcesKept()) {
    aTakenBack = false;
  }
  return rv;
}

NS_IMETHODIMP nsWebserverIOTransaction::Adopt(nsIWebserverIOTransaction* aStaged) {
  RefPtr<nsWebserverIOTransaction> staged;
  if (aStaged) {
    (void)aStaged->QueryInterface(NS_GET_IID(nsWebserverIOTransaction), getter_AddRefs(staged));
  }
  NS_ENSURE_TRUE(staged && staged != this, NS_ERROR_INVALID_ARG);
  // Only a request's own staging is handed over, never the other way: the
  // two locks are always taken in this order.
  nsAutoExclusiveLock theirs(&staged->mTransactionLock);
  nsAutoExclusiveLock mine(&mTransactionLock);
  // What a spool keeps is made again only by a whole commit: a spooled
  // transaction joins as one such change, and only one that spools none
  // itself.
  // (A request's staging aside, the one adopted, never holds one.)
  if (mSpool || !staged->mSpooledWhole.empty()) return NS_ERROR_NOT_IMPLEMENTED;
  if (staged->mSpool) return AdoptSpooled(*staged);
  JoinQueued(*staged);
  mActions.splice(mActions.end(), staged->mActions);
  staged->Clear();
  return NS_OK;
}

void nsWebserverIOTransaction::JoinQueued(nsWebserverIOTransaction& aStaged) {
  std::unordered_set<const Action*> replaced;
  for (const std::unique_ptr<Action>& action : aStaged.mActions) {
    const bool content = action->GetKind() == Action::kPut || action->GetKind() == Action::kCopy;
    // Written over content this transaction staged: it goes onto where
    // that content goes, after it, and the earlier one stays whole until
    // then.
    const Action* earlier =
        content ? StagedAction(action->DestinationPath(), action->DestinationEntry()) : nullptr;
    if (earlier) replaced.insert(earlier);
    // Staged aside as the request saw the path through this transaction.
    action->SetDestinationEntry(OwnEntry(action->DestinationPath(), action->DestinationEntry()));
    if (content) mStaged.emplace(PathView(action->DestinationPath()), action.get());
  }
  DropReplaced(replaced);
  // Their records, as they stand at the end of their staging.
  for (const bool present : {false, true}) {
    for (const auto& [parent, children] : present ? aStaged.mChilds : aStaged.mDeletedChilds) {
      for (const auto& [child, recorded] : children) {
        Record(PathView(parent), child, recorded, present);
      }
    }
  }
}

nsresult nsWebserverIOTransaction::AdoptSpooled(nsWebserverIOTransaction& aStaged) {
  // Only what a whole commit takes back.
  for (const std::unique_ptr<Action>& action : aStaged.mActions) {
    const Action::Kind kind = action->GetKind();
    if (kind != Action::kMkcol && kind != Action::kPut && kind != Action::kCopy) {
      return NS_ERROR_NOT_IMPLEMENTED;
    }
  }
  nsresult rv = aStaged.mSpool->Seal();
  NS_ENSURE_SUCCESS(rv, rv);
  SpooledWhole whole;
  // One pass over the records: the folders of the contents, and the paths
  // whose request saw a change staged here before. A content whose
  // destination is a staging file was seen over content staged here
  // before, in memory or in an earlier spooled change; one seen over a
  // staged move went to the move's source: each goes where that change's
  // path goes. The tables then forget what they showed there, which the
  // adopted change now shows.
  std::vector<nsString> overStaging;
  std::vector<nsString> shown;
  const nsWebserverIOContentSpool& spool = *aStaged.mSpool;
  rv = spool.Walk([&](const nsWebserverIOContentSpool::Content& aContent, bool&) {
    const nsString path(aContent.path.data(), uint32_t(aContent.path.size()));
    std::u16string_view parent;
    nsString child;
    if (!SplitPath(path, parent, child)) return;
    if (!whole.folders.contains(parent)) {
      whole.folders.emplace(parent.data(), uint32_t(parent.size()));
    }
    nsWebserverFileIOEntry::Destination destination;
    if (NS_FAILED(spool.DestinationOf(aContent, destination))) return;
    const auto moved = mMovedHere.find(NamePath(path));
    const RefPtr<nsWebserverFileIOEntry> seen =
        moved != mMovedHere.end() ? nsWebserverFileIOEntry::FromDestination(path, destination)
                                  : nullptr;
    if (seen && ShowsSameFile(moved->second.shown, AsEntry(seen.get()))) {
      whole.ownEntries.insert_or_assign(path, WhereMissingLands(moved->second.own));
    } else {
      bool staging = false;
      if (NS_SUCCEEDED(
              destination.baseDirectory->Equals(destination.temporaryDirectory, &staging)) &&
          staging) {
        overStaging.push_back(path);
      }
    }
    // Only what this transaction holds in memory already: a record that
    // cannot be read then leaves it as it was.
    if (moved != mMovedHere.end() || IsRecorded(path)) shown.push_back(path);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsString& path : shown) {
    DropRecord(path);
    const auto moved = mMovedHere.find(NamePath(path));
    if (moved != mMovedHere.end()) mMovedHere.erase(moved);
  }
  for (const nsString& path : overStaging) {
    nsCOMPtr<nsIWebserverIOEntry> own;
    const auto [first, last] = mStaged.equal_range(PathView(path));
    if (first != last) own = WhereMissingLands(first->second->DestinationEntry());
    nsCOMPtr<nsIFile> stagingFile;
    nsCOMPtr<nsIFile> temporaryDirectory;
    if (!own) (void)FindSpooled(path, stagingFile, temporaryDirectory, own);
    if (own) whole.ownEntries.insert_or_assign(path, own);
  }
  // Its changes kept in memory join as adopted changes do, inside it.
  JoinQueued(aStaged);
  whole.spool = std::move(aStaged.mSpool);
  whole.queued.splice(whole.queued.end(), aStaged.mActions);
  whole.queuedBeforeSpool = aStaged.mQueuedBeforeSpool;
  mActions.push_back(
      std::make_unique<Action>(mObserverService, Action::kWhole, nullptr, EmptyString()));
  mSpooledWhole.push_back(std::move(whole));
  aStaged.Clear();
  return NS_OK;
}

bool nsWebserverIOTransaction::FindSpooled(const nsAString& aPath, nsCOMPtr<nsIFile>& aStagingFile,
                                           nsCOMPtr<nsIFile>& aTemporaryDirectory,
                                           nsCOMPtr<nsIWebserverIOEntry>& aOwn) const {
  std::u16string_view parent;
  nsString child;
  if (!SplitPath(aPath, parent, child)) return false;
  const std::u16string_view path = PathView(aPath);
  for (auto whole = mSpooledWhole.rbegin(); whole != mSpooledWhole.rend(); ++whole) {
    if (!whole->folders.contains(parent)) continue;
    const nsWebserverIOContentSpool& spool = *whole->spool;
    bool found = false;
    nsWebserverFileIOEntry::Destination destination;
    // The newest record of the path is the last.
    const nsresult rv = spool.Walk([&](const nsWebserverIOContentSpool::Content& aContent, bool&) {
      if (aContent.path != path) return;
      found = NS_SUCCEEDED(spool.StagingFileOf(aContent, aStagingFile)) &&
              NS_SUCCEEDED(spool.DestinationOf(aContent, destination));
    });
    if (NS_FAILED(rv) || !found) continue;
    aTemporaryDirectory = destination.temporaryDirectory;
    const auto own = whole->ownEntries.find(path);
    if (own != whole->ownEntries.end()) {
      aOwn = own->second;
    } else {
      const RefPtr<nsWebserverFileIOEntry> entry =
          nsWebserverFileIOEntry::FromDestination(aPath, destination);
      aOwn = AsEntry(entry.get());
    }
    return true;
  }
  return false;
}

void nsWebserverIOTransaction::ForEachSpooledChild(
    const nsAString& aDirectory,
    const std::function<void(const nsString&, nsIWebserverIOEntry*)>& aVisit) const {
  const std::u16string_view directory = PathView(aDirectory);
  for (const SpooledWhole& whole : mSpooledWhole) {
    if (!whole.folders.contains(directory)) continue;
    const nsWebserverIOContentSpool& spool = *whole.spool;
    (void)spool.Walk([&](const nsWebserverIOContentSpool::Content& aContent, bool&) {
      if (aContent.path.size() <= directory.size() || !aContent.path.starts_with(directory)) return;
      const std::u16string_view name = aContent.path.substr(directory.size());
      const size_t slash = name.find(u'/');
      if (slash != std::u16string_view::npos && slash + 1 != name.size()) return;
      nsCOMPtr<nsIFile> stagingFile;
      nsWebserverFileIOEntry::Destination destination;
      if (NS_FAILED(spool.StagingFileOf(aContent, stagingFile)) ||
          NS_FAILED(spool.DestinationOf(aContent, destination))) {
        return;
      }
      const nsString path(aContent.path.data(), uint32_t(aContent.path.size()));
      const RefPtr<nsWebserverFileIOEntry> entry = nsWebserverFileIOEntry::OverStagingFile(
          path, destination.temporaryDirectory, stagingFile);
      aVisit(nsString(name.data(), uint32_t(name.size())), AsEntry(entry.get()));
    });
  }
}

void nsWebserverIOTransaction::DropReplaced(std::unordered_set<const Action*>& aReplaced) {
  // The paths of the changes queued after each one met, walking back: a
  // path, or a folder above it, that a later change names.
  std::unordered_set<std::u16string_view> later;
  auto name = [](const nsString& aPath) {
    std::u16string_view path = PathView(aPath);
    return path.size() > 1 && path.back() == u'/' ? path.substr(0, path.size() - 1) : path;
  };
  auto namedLater = [&](std::u16string_view aPath) {
    for (size_t slash = aPath.size(); slash != std::u16string_view::npos && slash > 0;
         slash = aPath.rfind(u'/', slash - 1)) {
      if (later.contains(aPath.substr(0, slash))) return true;
    }
    return later.contains(u"/");
  };
  for (auto action = mActions.end(); !aReplaced.empty() && action != mActions.begin();) {
    --action;
    if (aReplaced.erase(action->get()) && !namedLater(name((*action)->DestinationPath()))) {
      ForgetStaged(**action);
      action = mActions.erase(action);
      continue;
    }
    later.insert(name((*action)->DestinationPath()));
    if (!(*action)->SourcePath().IsEmpty()) later.insert(name((*action)->SourcePath()));
  }
}

NS_IMETHODIMP nsWebserverIOTransaction::Abort() {
  nsAutoExclusiveLock guard(&mTransactionLock);
  Clear();
  return NS_OK;
}

void nsWebserverIOTransaction::Clear() {
  mMovedHere.clear();
  mChilds.clear();
  mDeletedChilds.clear();
  mStaged.clear();
  mActions.clear();
  mSpooledWhole.clear();
  mSpool = nullptr;
  mQueuedBeforeSpool = 0;
}

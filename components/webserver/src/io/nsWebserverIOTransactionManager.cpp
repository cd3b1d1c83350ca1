/*
 * Hands out write transactions and creates the staging files and directories they write to. Every
 * transaction is built with the manager itself and the observer service that Init fetches, so Init
 * comes first. A transaction made under a key is also held in a table until its key is removed or
 * reused, so a later call can find it again. A reader-writer lock guards that table alone; staging
 * names come from an atomic counter and need no lock.
 */
#include "io/nsWebserverIOTransactionManager.h"

#include "Log4Sequence.h"
#include "io/transaction/nsWebserverIOTransaction.h"
#include "nsReadWriteLockGuards.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr int kStagingNameTries = 100;
constexpr uint32_t kStagingFilePermissions = 0644;
constexpr uint32_t kStagingDirectoryPermissions = 0755;

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverIOTransactionManager, nsIWebserverIOTransactionManager)

// Here, where a transaction is a complete type.
nsWebserverIOTransactionManager::nsWebserverIOTransactionManager() = default;
nsWebserverIOTransactionManager::~nsWebserverIOTransactionManager() = default;

nsresult nsWebserverIOTransactionManager::Init() {
  nsresult rv = NS_OK;
  mObserverService = do_GetService(kIpcObserverContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Touches no table and takes no lock, so callers run it before locking and decide themselves
// whether the result is kept under a key.
already_AddRefed<nsWebserverIOTransaction> nsWebserverIOTransactionManager::NewTransaction() {
  RefPtr<nsWebserverIOTransaction> transaction =
      new nsWebserverIOTransaction(this, mObserverService);
  return transaction.forget();
}

NS_IMETHODIMP nsWebserverIOTransactionManager::GetTransaction(
    const nsACString& aKey, nsIWebserverIOTransaction** aTransaction) {
  NS_ENSURE_ARG_POINTER(aTransaction);
  nsAutoSharedLock guard(&mManagerLock);
  auto found = mTransactions.find(nsCString(aKey));
  if (found == mTransactions.end()) return NS_ERROR_FAILURE;
  // The temporary takes a reference of its own while the lock is still held, so a concurrent
  // RemoveTransaction cannot drop the last one before the caller has it.
  RefPtr<nsWebserverIOTransaction>(found->second).forget(aTransaction);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOTransactionManager::CreateTransaction(
    const nsACString& aKey, nsIWebserverIOTransaction** aTransaction) {
  NS_ENSURE_ARG_POINTER(aTransaction);
  RefPtr<nsWebserverIOTransaction> transaction = NewTransaction();
  {
    nsAutoExclusiveLock guard(&mManagerLock);
    // A key already in use now finds the new transaction; the former one lives on only through
    // those who still hold it.
    mTransactions[nsCString(aKey)] = transaction;
  }
  transaction.forget(aTransaction);
  return NS_OK;
}

// Never entered in the table: GetTransaction cannot find it, and it lives as long as its holders
// keep it.
NS_IMETHODIMP nsWebserverIOTransactionManager::CreateAnonymousTransaction(
    nsIWebserverIOTransaction** aTransaction) {
  NS_ENSURE_ARG_POINTER(aTransaction);
  RefPtr<nsWebserverIOTransaction> transaction = NewTransaction();
  transaction.forget(aTransaction);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOTransactionManager::RemoveTransaction(const nsACString& aKey) {
  RefPtr<nsWebserverIOTransaction> removed;
  {
    nsAutoExclusiveLock guard(&mManagerLock);
    auto found = mTransactions.find(nsCString(aKey));
    // An unknown key counts as removed, so removing twice succeeds.
    if (found == mTransactions.end()) return NS_OK;
    removed = std::move(found->second);
    mTransactions.erase(found);
  }
  // The last reference may go here, outside the lock: its staging files
  // are removed then.
  return NS_OK;
}

nsresult nsWebserverIOTransactionManager::CreateTempFile(nsIFile* aDirectory, uint32_t aKind,
                                                         nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG(aKind == kStagingFile || aKind == kStagingDirectory);
  for (int attempt = 0; attempt < kStagingNameTries; ++attempt) {
    // AppendNative changes the object it is called on, so each attempt starts from a fresh clone
    // and the caller's directory stays as it was.
    nsCOMPtr<nsIFile> file;
    nsresult rv = aDirectory->Clone(getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoCString name;
    name.AppendInt(++mTempFileCounter);
    rv = file->AppendNative(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Exclusive creation: an existing name, a symbolic link planted there
    // included, is never opened.
    rv = aKind == kStagingDirectory
             ? file->Create(nsIFile::DIRECTORY_TYPE, kStagingDirectoryPermissions)
             : file->Create(nsIFile::NORMAL_FILE_TYPE, kStagingFilePermissions);
    // Only a taken name leads to another try. With "1" and "2" present and the counter at 0, the
    // third pass creates "3", and the next call starts at "4".
    if (rv == NS_ERROR_FILE_ALREADY_EXISTS) continue;
    NS_ENSURE_SUCCESS(rv, rv);
    file.forget(aResult);
    return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

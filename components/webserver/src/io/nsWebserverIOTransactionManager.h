// The transaction manager of the server's storage tree: one instance per
// process that makes write transactions, keeps the named ones (those a
// WebDAV lock carries across requests) until they are removed, names the
// staging files that transactions write, and prepares the temporary
// directories that storages stage their writes in.
#ifndef NSWEBSERVERIOTRANSACTIONMANAGER_H
#define NSWEBSERVERIOTRANSACTIONMANAGER_H

#include <atomic>
#include <map>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIObserverService.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsReadWriteLock.h"
#include "nsString.h"

class nsWebserverIOTransaction;

class nsWebserverIOTransactionManager final : public nsIWebserverIOTransactionManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOTRANSACTIONMANAGER

  static constexpr const char* kIpcObserverContractID = "@vemto/ipc/observerservice;1";
  static constexpr uint32_t kStagingFile = 0;
  static constexpr uint32_t kStagingDirectory = 1;

  nsWebserverIOTransactionManager();

  // Takes the inter-process observer service that transactions announce
  // their changes on.
  nsresult Init();

  // A new staging file (kStagingFile, mode 0644) or directory
  // (kStagingDirectory, 0755) in `aDirectory`, named by the next number of
  // a counter the whole process shares ("1" first). Creation is exclusive
  // and never follows a symbolic link: a name that exists in any form is
  // passed over, up to 100 of them (then NS_ERROR_FAILURE).
  nsresult CreateTempFile(nsIFile* aDirectory, uint32_t aKind, nsIFile** aResult);

  // Prepares the temporary directory named by the file URL `aSpec` for a
  // storage whose directory is `aBase` (may be null): made (0755) when
  // missing; the first time this process prepares it, what changes of an
  // earlier run set aside is settled (SetAside) and the staging files it
  // left (decimal names) are removed, and nothing else. "/" and a
  // directory that is, holds or lies inside the storage's own are refused
  // with NS_ERROR_INVALID_ARG, so a mistyped setting cannot empty the
  // storage nor have staged writes served. With `aBaseIsPrefix` (a base
  // with variables: the folder that all its storages share) only one that
  // is or holds it is refused.
  static nsresult InitTempDir(const nsACString& aSpec, nsIFile* aBase, nsIFile** aResult,
                              bool aBaseIsPrefix = false);
  // The same, with the URL read from the text preference `aPreference`.
  static nsresult InitTempDir(const char* aPreference, nsIFile* aBase, nsIFile** aResult);
  // The first time this process mounts the writable storage over `aBase`:
  // what changes of an earlier run left hidden anywhere in it is put back
  // or removed.
  static void SettleStorage(nsIFile* aBase);

 private:
  ~nsWebserverIOTransactionManager();

  already_AddRefed<nsWebserverIOTransaction> NewTransaction();

  nsReadWriteLock mManagerLock;
  std::atomic<uint32_t> mTempFileCounter{0};
  nsCOMPtr<nsIObserverService> mObserverService;
  std::map<nsCString, RefPtr<nsWebserverIOTransaction>> mTransactions;
};

#endif

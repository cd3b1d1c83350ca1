// The transaction manager of the server's storage tree, as far as the
// server core relies on it: one instance per process, ready to announce
// committed changes to the other process. Transactions themselves come with
// the storage tree.
#ifndef NSWEBSERVERIOTRANSACTIONMANAGER_H
#define NSWEBSERVERIOTRANSACTIONMANAGER_H

#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsReadWriteLock.h"

class nsWebserverIOTransactionManager final : public nsIWebserverIOTransactionManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOTRANSACTIONMANAGER

  static constexpr const char* kIpcObserverContractID = "@vemto/ipc/observerservice;1";

  nsWebserverIOTransactionManager() = default;

  // Takes the inter-process observer service.
  nsresult Init();

 private:
  ~nsWebserverIOTransactionManager() = default;

  nsReadWriteLock mLock;
  nsCOMPtr<nsIObserverService> mIpcObservers;
};

#endif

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

// {982594d5-7e90-4eee-85eb-53a266ae5e11}
#define NS_WEBSERVERIOTRANSACTIONMANAGER_CID                                       \
  {                                                                                \
    0x982594d5, 0x7e90, 0x4eee, { 0x85, 0xeb, 0x53, 0xa2, 0x66, 0xae, 0x5e, 0x11 } \
  }
#define NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID "@vemto/webserver/iotransactionmanager;1"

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

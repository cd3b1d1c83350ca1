// The storage transaction one request stages its changes in: the
// transaction of the lock that the request's "If" text named (the lock
// commits it when it goes), else a new anonymous one that the request
// commits when everything is staged. An anonymous transaction let go of
// without Commit is dropped with everything staged in it, so a request that
// stops early leaves the storage as it was.
#ifndef HTTPENGINE_WEBDAV_STAGEDCHANGE_H
#define HTTPENGINE_WEBDAV_STAGEDCHANGE_H

#include "nsCOMPtr.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIWebserverIOTransactionManager.h"

namespace vemto::httpengine {

class StagedChange {
 public:
  // Takes the request's transaction, or makes an anonymous one.
  nsresult Begin(const nsIHttpdMethodProviderData* data,
                 nsIWebserverIOTransactionManager* transactions);

  nsIWebserverIOTransaction* Transaction() const { return mTransaction; }
  // True when the request carries a lock's transaction: what is staged
  // there stays staged whatever the request answers.
  bool InLockTransaction() const { return !mAnonymous; }

  // Applies an anonymous transaction (a storage failure, such as no space
  // left, is returned with its own code); a lock's transaction is left to
  // its lock.
  nsresult Commit();

 private:
  nsCOMPtr<nsIWebserverIOTransaction> mTransaction;
  bool mAnonymous = false;
};

}  // namespace vemto::httpengine

#endif

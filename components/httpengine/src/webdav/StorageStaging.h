// Where a method stages its change of the storage tree: the transaction of
// the lock the request names (committed when the lock is released), else a
// transaction of its own that Commit applies. One that is not committed is
// aborted when the staging ends, so a method that stops early leaves neither
// a change nor a staging file behind.
#ifndef HTTPENGINE_WEBDAV_STORAGESTAGING_H
#define HTTPENGINE_WEBDAV_STORAGESTAGING_H

#include "nsCOMPtr.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIWebserverIOTransactionManager.h"

namespace vemto::httpengine {

class StorageStaging {
 public:
  StorageStaging() = default;
  StorageStaging(const StorageStaging&) = delete;
  StorageStaging& operator=(const StorageStaging&) = delete;
  ~StorageStaging();

  // Takes the request's transaction, or makes an anonymous one.
  nsresult Begin(const nsIHttpdMethodProviderData* data,
                 nsIWebserverIOTransactionManager* transactions);
  nsIWebserverIOTransaction* Transaction() const { return mTransaction; }
  // Applies an anonymous transaction; the request's own is left staged for
  // its lock. A failed commit is returned (the loop maps storage failures
  // to their statuses) and what it did not apply is aborted.
  nsresult Commit();

 private:
  nsCOMPtr<nsIWebserverIOTransaction> mTransaction;
  bool mOwn = false;
  bool mDone = false;
};

// Begins a staging, lets `stage` make the change in its transaction and
// commits it.
template <class Stage>
nsresult StageAndCommit(const nsIHttpdMethodProviderData* data,
                        nsIWebserverIOTransactionManager* transactions, Stage&& stage) {
  StorageStaging staging;
  nsresult rv = staging.Begin(data, transactions);
  if (NS_FAILED(rv)) return rv;
  rv = stage(staging.Transaction());
  if (NS_FAILED(rv)) return rv;
  return staging.Commit();
}

}  // namespace vemto::httpengine

#endif

// Where a method stages its change of the storage tree: the transaction of
// the lock the request names (committed when the lock is released), else a
// transaction of its own that Commit applies. One that is not committed is
// aborted when the staging ends, so a method that stops early leaves neither
// a change nor a staging file behind.
#ifndef HTTPENGINE_WEBDAV_STORAGESTAGING_H
#define HTTPENGINE_WEBDAV_STORAGESTAGING_H

#include <cstdint>
#include <functional>

#include "nsCOMPtr.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIInputStream.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsString.h"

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
  // True when the request carries a lock's transaction: what is staged
  // there stays staged whatever the request answers.
  bool InLockTransaction() const { return mTransaction && !mOwn; }

  // Stages the content that `write` puts into the transaction it is handed
  // as the file at `path` (`entry`: the path's entry as the request sees
  // it). A lock's transaction keeps what is staged in it whatever the
  // request answers, and rewrites a path staged before in place: there the
  // content goes to a scratch transaction first and reaches the lock's only
  // once `write` has succeeded, so a body that stops half-way damages
  // nothing the lock holds.
  using ContentWrite = std::function<nsresult(nsIWebserverIOTransaction*)>;
  nsresult StageContent(const nsAString& path, nsIWebserverIOEntry* entry,
                        const ContentWrite& write);

  // Applies an anonymous transaction; the request's own is left staged for
  // its lock. A failed commit is returned (the loop maps storage failures
  // to their statuses) and what it did not apply is aborted.
  nsresult Commit();
  // The same as one change (nsIWebserverIOTransaction::commitWhole): every
  // staged change is made, or a failure takes back all of them.
  nsresult CommitWhole();

 private:
  nsCOMPtr<nsIWebserverIOTransactionManager> mTransactions;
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

// Stages `length` bytes of `stream` at `offset` for `path` (all ones: up to
// the stream's end, which must then be drained). `replace` starts the staged
// file empty, otherwise from the entry's present content. A stream that is
// not `length` bytes long, shorter or longer, is NS_ERROR_HTTPD_BAD_REQUEST
// (a body that is not what its range or length declares): what was staged
// must then be abandoned.
nsresult WriteToTransaction(nsIWebserverIOTransaction* transaction, const nsAString& path,
                            nsIWebserverIOEntry* entry, nsIInputStream* stream, bool replace,
                            uint64_t offset, uint64_t length);

}  // namespace vemto::httpengine

#endif

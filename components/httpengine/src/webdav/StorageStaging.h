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

  // The transaction that a change which must reach the staging whole
  // stages in: the staging's own; for a lock's transaction, which keeps
  // what is staged in it whatever the request answers, a scratch one of
  // this staging's, whose changes reach the lock's all at once
  // (nsIWebserverIOTransaction::adopt) only when the change is whole
  // (StageContent, CommitWhole), so a change that stops part-way leaves
  // what the lock holds as it was. Held by the staging.
  nsresult WholeTransaction(nsIWebserverIOTransaction*& transaction);

  // Stages what `write` puts into the transaction it is handed as one
  // change (WholeTransaction): a body that stops half-way damages nothing
  // a lock's transaction holds.
  using ContentWrite = std::function<nsresult(nsIWebserverIOTransaction*)>;
  nsresult StageContent(const ContentWrite& write);

  // Applies an anonymous transaction; the request's own is left staged for
  // its lock. A failed commit is returned (the loop maps storage failures
  // to their statuses) and what it did not apply is aborted.
  nsresult Commit();
  // The same as one change (nsIWebserverIOTransaction::commitWhole): every
  // staged change is made, or a failure takes back all of them. In a lock's
  // transaction: what WholeTransaction staged joins the lock's, at once.
  nsresult CommitWhole();

 private:
  // The scratch's changes join the lock's transaction; on failure they go.
  nsresult HandOver();
  // What the scratch holds goes, staging files and all.
  void DropScratch();

  nsCOMPtr<nsIWebserverIOTransactionManager> mTransactions;
  nsCOMPtr<nsIWebserverIOTransaction> mTransaction;
  nsCOMPtr<nsIWebserverIOTransaction> mScratch;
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

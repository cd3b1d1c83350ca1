#include "webdav/StorageStaging.h"

#include "Log4Sequence.h"

namespace vemto::httpengine {

StorageStaging::~StorageStaging() {
  if (mOwn && !mDone && mTransaction) (void)mTransaction->Abort();
}

nsresult StorageStaging::Begin(const nsIHttpdMethodProviderData* aData,
                               nsIWebserverIOTransactionManager* aTransactions) {
  if (aData->mTransaction) {
    mTransaction = aData->mTransaction;
    mOwn = false;
    return NS_OK;
  }
  NS_ENSURE_TRUE(aTransactions, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = aTransactions->CreateAnonymousTransaction(getter_AddRefs(mTransaction));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_UNEXPECTED);
  mOwn = true;
  return NS_OK;
}

nsresult StorageStaging::Commit() {
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_NOT_INITIALIZED);
  if (!mOwn) return NS_OK;
  nsresult rv = mTransaction->Commit();
  if (NS_FAILED(rv)) return rv;
  mDone = true;
  return NS_OK;
}

}  // namespace vemto::httpengine

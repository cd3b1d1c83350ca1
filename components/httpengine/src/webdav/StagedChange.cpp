/*
 * Begin settles whose transaction the request stages in, and mAnonymous carries that answer to
 * Commit, which applies only a transaction made here.
 */
#include "webdav/StagedChange.h"

#include "Log4Sequence.h"

namespace vemto::httpengine {

nsresult StagedChange::Begin(const nsIHttpdMethodProviderData* aData,
                             nsIWebserverIOTransactionManager* aTransactions) {
  NS_ENSURE_ARG_POINTER(aData);
  if (aData->mTransaction) {
    mTransaction = aData->mTransaction;
    mAnonymous = false;
    return NS_OK;
  }
  // The manager is needed only from here on, so a request that carries a transaction may come with
  // a null one.
  NS_ENSURE_ARG_POINTER(aTransactions);
  nsresult rv = aTransactions->CreateAnonymousTransaction(getter_AddRefs(mTransaction));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_UNEXPECTED);
  mAnonymous = true;
  return NS_OK;
}

nsresult StagedChange::Commit() {
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_NOT_INITIALIZED);
  if (!mAnonymous) return NS_OK;
  nsresult rv = mTransaction->Commit();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::httpengine

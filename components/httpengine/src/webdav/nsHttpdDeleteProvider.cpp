/*
 * Answers a DELETE by passing the path through existence, collection slash, root, permission and
 * request conditions in that order, and stages the removal only when each lets it go on. The
 * path's locks are ended last, once the staging has succeeded.
 */
#include "webdav/nsHttpdDeleteProvider.h"

#include "Log4Sequence.h"

#include "webdav/ChangeHold.h"
#include "webdav/StorageStaging.h"

using vemto::httpengine::EntryUse;
using vemto::httpengine::Refuse;
using vemto::httpengine::StorageChange;

NS_IMPL_ISUPPORTS(nsHttpdDeleteProvider, nsIHttpdMethodProvider)

NS_IMETHODIMP nsHttpdDeleteProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsAutoString path;
  nsresult rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // Taken before the entry is looked up and kept until the method returns, so the checks and the
  // removal see the same state.
  const vemto::httpengine::ChangeHold hold({mServices.Held(aData, path)});
  nsCOMPtr<nsIWebserverIOEntry> entry;
  rv = mServices.GetEntry(aData, path, EntryUse::Delete, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return Refuse(aData, 404);
  bool isCollection = false;
  rv = entry->GetIsDirectory(&isCollection);
  NS_ENSURE_SUCCESS(rv, rv);
  if (isCollection) {
    bool redirected = false;
    rv = vemto::httpengine::RequireCollectionSlash(aData, path, redirected);
    // A redirect has already set the response, so rv is returned as success and no status is
    // added.
    if (NS_FAILED(rv) || redirected) return rv;
  }
  // The root holds the whole tree; the storage refuses to stage it anyway.
  if (path.Length() < 2) return Refuse(aData, 403);

  bool removable = false;
  rv = entry->GetCanDelete(&removable);
  NS_ENSURE_SUCCESS(rv, rv);
  uint16_t status = 0;
  rv = mServices.Permit(aData, removable, StorageChange::Delete, path, isCollection, status);
  if (NS_FAILED(rv) || status) return NS_FAILED(rv) ? rv : Refuse(aData, status);
  bool goOn = true;
  rv = mServices.JudgeConditions(aData, goOn);
  // With goOn false the conditions have answered the request themselves.
  if (NS_FAILED(rv) || !goOn) return rv;

  rv = vemto::httpengine::StageAndCommit(
      aData, mServices.Transactions(),
      [&](nsIWebserverIOTransaction* aTransaction) { return aTransaction->Delete(path, entry); });
  // A failed staging or commit leaves here, before any lock is ended.
  NS_ENSURE_SUCCESS(rv, rv);
  // The locks go with the resource, still under the hold: the next writer
  // finds neither.
  rv = mServices.EndLocks(aData, path);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetStatus(204);
}

/*
 * Creates a collection after a chain of checks, each of which can end the request with its own
 * answer: the body, the parent, an existing entry, the permission and the request's conditions.
 * The path is held from before the first look at the storage until the method returns, so the
 * checks and the commit fall under one hold.
 */
#include "webdav/nsHttpdMkcolProvider.h"

#include "Log4Sequence.h"

#include "webdav/ChangeHold.h"
#include "webdav/StoragePaths.h"
#include "webdav/StorageStaging.h"

using vemto::httpengine::EntryUse;
using vemto::httpengine::Refuse;
using vemto::httpengine::StorageChange;

NS_IMPL_ISUPPORTS(nsHttpdMkcolProvider, nsIHttpdMethodProvider)

NS_IMETHODIMP nsHttpdMkcolProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  // The request loop reads and drops the body after the answer, so the
  // connection goes on with the next request.
  if (aData->mBodyLength != 0) return Refuse(aData, 415);
  nsAutoString path;
  nsresult rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // With the slash added, /a/b and /a/b/ are held, looked up and staged as the same collection.
  if (!StringEndsWith(path, u"/"_ns)) path.Append(u'/');
  const vemto::httpengine::ChangeHold hold({mServices.Held(aData, path)});
  nsAutoString parentPath;
  if (!vemto::httpengine::ParentCollection(path, parentPath)) return Refuse(aData, 409);

  // The new collection goes into an existing one; a file cannot hold it.
  bool parentIsCollection = false;
  rv = mServices.IsCollection(aData, parentPath, parentIsCollection);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!parentIsCollection) return Refuse(aData, 409);

  nsCOMPtr<nsIWebserverIOEntry> entry;
  rv = mServices.GetEntry(aData, path, EntryUse::Write, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) return Refuse(aData, 405);
  bool writable = false;
  rv = entry->GetCanWrite(&writable);
  NS_ENSURE_SUCCESS(rv, rv);
  uint16_t status = 0;
  rv = mServices.Permit(aData, writable, StorageChange::Create, path, false, status);
  if (NS_FAILED(rv) || status) return NS_FAILED(rv) ? rv : Refuse(aData, status);
  bool goOn = true;
  // With goOn false the conditions have already answered the request, so NS_OK goes back and
  // nothing is staged.
  rv = mServices.JudgeConditions(aData, goOn);
  if (NS_FAILED(rv) || !goOn) return rv;

  rv = vemto::httpengine::StageAndCommit(
      aData, mServices.Transactions(),
      [&](nsIWebserverIOTransaction* aTransaction) { return aTransaction->Mkcol(path, entry); });
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetStatus(201);
}

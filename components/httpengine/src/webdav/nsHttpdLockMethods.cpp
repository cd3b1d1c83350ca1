// LOCK and UNLOCK. Both count as storage changes for the change check, and
// a lock belongs to the user who made it: another user's lock cannot be
// refreshed (412) or removed (403). UNLOCK commits a transaction lock's
// staged changes before the lock goes, so a failed commit keeps both.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Log4Sequence.h"
#include "dispatch/ExpectContinue.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOTransaction.h"
#include "nsReadWriteLockGuards.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"
#include "webdav/ChangeConditions.h"
#include "webdav/ChangeHold.h"
#include "webdav/IfGrammar.h"
#include "webdav/IfText.h"
#include "webdav/LockTimeout.h"
#include "webdav/LockXml.h"
#include "webdav/StorageChangeCheck.h"
#include "webdav/StorageNativePath.h"
#include "webdav/StoragePaths.h"
#include "webdav/WebdavHeaderValues.h"
#include "webdav/nsHttpdLockProvider.h"

using vemto::httpengine::IfCondition;
using vemto::httpengine::IfList;
using vemto::httpengine::LockDescription;
using vemto::httpengine::LockRequest;

NS_IMETHODIMP nsHttpdLockProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_TRUE(aData->mHeader && aData->mResponse, NS_ERROR_NOT_INITIALIZED);
  nsAutoCString method;
  nsresult rv = aData->mHeader->GetMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString path;
  rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = vemto::httpengine::SendContinueIfExpected(aData);
  NS_ENSURE_SUCCESS(rv, rv);
  return method.First() == 'L' ? DealLock(aData, path) : DealUnlock(aData, path);
}

bool nsHttpdLockProvider::MayChange(nsIHttpdMethodProviderData* aData,
                                    const nsAString& aPath) const {
  return vemto::httpengine::CheckStorageChange(vemto::httpengine::StorageChange::Write, aPath,
                                               aData->mUserContext, mSecurity, mPrefs);
}

nsresult nsHttpdLockProvider::JudgeConditions(nsIHttpdMethodProviderData* aData, bool& aGoOn) {
  return vemto::httpengine::JudgeChangeConditions(aData, mStorage, this, aGoOn);
}

bool nsHttpdLockProvider::ParentExists(nsIHttpdMethodProviderData* aData,
                                       const nsAString& aPath) const {
  nsAutoString parent;
  if (!vemto::httpengine::ParentCollection(aPath, parent)) return true;
  nsCOMPtr<nsIWebserverIOEntry> entry;
  bool exists = false;
  bool collection = false;
  return NS_SUCCEEDED(mStorage->GetEntry(parent, aData->mUserContext, aData->mTransaction, 0,
                                         getter_AddRefs(entry))) &&
         entry && NS_SUCCEEDED(entry->GetExists(&exists)) && exists &&
         NS_SUCCEEDED(entry->GetIsDirectory(&collection)) && collection;
}

nsresult nsHttpdLockProvider::DealLock(nsIHttpdMethodProviderData* aData, const nsAString& aPath) {
  nsIHttpdResponse* response = aData->mResponse;
  if (!MayChange(aData, aPath)) return response->SetStatus(403);
  // A lock covers the resource alone or all its descendants: one level is
  // no depth a lock can have.
  int32_t depth = 0;
  if (NS_SUCCEEDED(aData->mHeader->GetDepth(&depth)) && depth > 0) {
    return response->SetStatus(400);
  }
  // A new lock (asked for by a body) is placed as a change of its path
  // would be made: after the changes of that path in flight (a body still
  // arriving), and before any that would have to name it; what the request's
  // conditions say of the resource stays so until then. A refresh (no body)
  // changes no one's right to write: it waits for nothing, not even the long
  // upload its own client makes under the lock.
  std::optional<vemto::httpengine::ChangeHold> hold;
  if (aData->mBodyLength != 0 && aData->mBody) {
    hold.emplace(std::initializer_list<vemto::httpengine::HeldPath>{
        vemto::httpengine::HeldPathOf(mStorage, aData, aPath)});
  }
  bool goOn = true;
  nsresult rv = JudgeConditions(aData, goOn);
  if (NS_FAILED(rv) || !goOn) return rv;

  nsAutoCString timeout;
  rv = aData->mHeader->GetHeader("timeout"_ns, timeout);
  NS_ENSURE_SUCCESS(rv, rv);
  const int32_t seconds = vemto::httpengine::LockSeconds({timeout.BeginReading(), timeout.Length()},
                                                         vemto::httpengine::LockMaxSeconds(mPrefs));
  const int64_t expiry = vemto::clock::NowMicroseconds() + int64_t(seconds) * 1'000'000;

  RefPtr<nsHttpdLockToken> lock;
  uint16_t status = 0;
  rv = LockFromBody(aData, aPath, expiry, lock, status);
  NS_ENSURE_SUCCESS(rv, rv);
  // A request without a body refreshes the lock its If header names.
  if (!lock && !status) {
    rv = RefreshSubmitted(aData, aPath, expiry, lock, status);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (status) return response->SetStatus(status);

  nsCOMPtr<nsIInputStream> body;
  uint32_t length = 0;
  rv = vemto::httpengine::SerializeLockDiscovery(lock, getter_AddRefs(body), &length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = response->SetStatus(200);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = response->SetBodyStreamLength(body, length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = response->SetHeader("Lock-Token"_ns, "<"_ns + lock->Token() + ">"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  return response->SetHeader("Content-Type"_ns, "text/xml; charset=UTF-8"_ns);
}

nsresult nsHttpdLockProvider::LockFromBody(nsIHttpdMethodProviderData* aData,
                                           const nsAString& aPath, int64_t aExpiry,
                                           RefPtr<nsHttpdLockToken>& aLock, uint16_t& aStatus) {
  if (aData->mBodyLength == 0 || !aData->mBody) return NS_OK;
  LockRequest request;
  LockDescription description;
  // A body cut, stalled or not understood asks for nothing that can be
  // told: neither a new lock nor a refresh of one is made from it.
  if (NS_FAILED(vemto::httpengine::ParseLockInfo(aData->mBody, request, description.owner))) {
    aStatus = 400;
    return NS_OK;
  }
  description.scope = request.scope;
  description.transactional = request.transactional;
  description.committable = request.committable;
  int32_t depth = 0;
  if (NS_FAILED(aData->mHeader->GetDepth(&depth))) depth = 0;
  description.depth = depth < 0 ? vemto::httpengine::kInfiniteLockDepth : uint32_t(depth);
  description.expiry = aExpiry;
  nsresult rv = aData->mHeader->GetCPath(description.path);
  NS_ENSURE_SUCCESS(rv, rv);
  description.decodedPath = aPath;
  description.client = aData->mClientAddress;

  // Under DealLock's hold of the path. A lock keeps a path no resource has yet only inside a
  // collection that is there: a path below nothing would be a chain of nodes kept for nothing.
  if (!ParentExists(aData, aPath)) {
    aStatus = 409;
    return NS_OK;
  }
  RefPtr<nsHttpdLockToken> lock;
  rv = NewLock(std::move(description), aData->mUserContext, lock);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = PlaceLock(lock);
  if (NS_FAILED(rv)) {
    aStatus = rv == NS_ERROR_RESOURCES_SPENT ? 503 : 423;
    return NS_OK;
  }
  if (lock->Transactional()) {
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    rv = mTransactions->CreateTransaction(lock->Token(), getter_AddRefs(transaction));
    if (NS_FAILED(rv) || !transaction) {
      // A lock without its transaction could never stage anything: it goes
      // now instead of lingering unseen until it expires.
      (void)RemovePlaced(lock);
      aStatus = 500;
      return NS_OK;
    }
    aData->mTransaction = transaction;
  }
  aLock = std::move(lock);
  return NS_OK;
}

nsresult nsHttpdLockProvider::RefreshSubmitted(nsIHttpdMethodProviderData* aData,
                                               const nsAString& aPath, int64_t aExpiry,
                                               RefPtr<nsHttpdLockToken>& aLock, uint16_t& aStatus) {
  aStatus = 400;
  nsAutoCString text;
  nsresult rv = vemto::httpengine::RequestIfText(aData->mHeader, text);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<IfList> lists;
  if (text.IsEmpty() ||
      !vemto::httpengine::ParseIfText({text.BeginReading(), text.Length()}, lists)) {
    return NS_OK;
  }
  nsAutoString user;
  RequestUser(aData, user);
  const std::vector<nsString> keys = KeysOf(aPath, aData->mUserContext);
  auto covers = [&](const nsHttpdLockToken& lock) {
    return std::any_of(keys.begin(), keys.end(), [&](const nsString& key) {
      return vemto::httpengine::LockCovers(lock, key);
    });
  };

  nsAutoExclusiveLock guard(&mTableLock);
  const int64_t now = vemto::clock::NowMicroseconds();
  for (const IfList& list : lists) {
    for (const IfCondition& condition : list.conditions) {
      if (condition.isEntityTag || condition.negated) continue;
      nsHttpdLockToken* lock =
          mTable.Find(nsDependentCString(condition.text.c_str(), condition.text.size()));
      if (!lock || Expired(*lock, now) || !covers(*lock)) continue;
      if (!lock->Creator().Equals(user)) {
        aStatus = 412;
        continue;
      }
      lock->SetExpiry(aExpiry);
      (void)AskTimer(aExpiry);
      aLock = lock;
      aStatus = 0;
      return NS_OK;
    }
  }
  return NS_OK;
}

nsresult nsHttpdLockProvider::DealUnlock(nsIHttpdMethodProviderData* aData,
                                         const nsAString& aPath) {
  nsIHttpdResponse* response = aData->mResponse;
  nsAutoCString header;
  nsresult rv = aData->mHeader->GetHeader("lock-token"_ns, header);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string_view bracketed;
  if (!vemto::httpengine::ParseLockToken(std::string_view(header.get(), header.Length()),
                                         bracketed))
    return response->SetStatus(400);
  if (!MayChange(aData, aPath)) return response->SetStatus(403);
  const nsAutoCString token(bracketed.data(), uint32_t(bracketed.size()));

  nsAutoString user;
  RequestUser(aData, user);
  RefPtr<nsHttpdLockToken> lock;
  // The lock is on this resource when it is filed under any key of the
  // path: a lock taken through a link stays filed under the link's
  // spelling, and is ended through it after the link was pointed
  // elsewhere.
  const std::vector<nsString> keys = KeysOf(aPath, aData->mUserContext);
  {
    nsAutoSharedLock guard(&mTableLock);
    nsHttpdLockToken* found = mTable.Find(token);
    const bool onPath =
        found && std::any_of(keys.begin(), keys.end(), [&](const nsString& key) {
          const auto* here = mTable.LocksAt(key);
          return here && std::find(here->begin(), here->end(), found) != here->end();
        });
    if (onPath && !Expired(*found, vemto::clock::NowMicroseconds())) lock = found;
  }
  // A well-formed token that is not a lock of this resource: the request
  // conflicts with the resource's state.
  if (!lock) return response->SetStatus(409);
  if (!lock->Creator().Equals(user)) return response->SetStatus(403);
  // A transaction lock's changes may be anywhere in the tree: its UNLOCK,
  // which may commit them, waits for every other change, and every other
  // change for it.
  const vemto::httpengine::ChangeHold hold(
      {lock->Transactional() ? vemto::httpengine::HeldPath{nsString(u"/"_ns), {}}
                             : vemto::httpengine::HeldPathOf(mStorage, aData, aPath)});
  bool goOn = true;
  rv = JudgeConditions(aData, goOn);
  if (NS_FAILED(rv) || !goOn) return rv;

  bool committed = false;
  if (lock->Transactional() && aData->mBodyLength != 0 && aData->mBody) {
    bool commit = false;
    if (NS_FAILED(vemto::httpengine::ParseTransactionInfo(aData->mBody, commit))) {
      return response->SetStatus(400);
    }
    if (commit) {
      // An upload lock's changes are never committed by request; the lock
      // stays so that the client can still end it without a commit.
      if (!lock->Committable()) return response->SetStatus(400);
      nsCOMPtr<nsIWebserverIOTransaction> transaction;
      if (NS_FAILED(mTransactions->GetTransaction(token, getter_AddRefs(transaction))) ||
          !transaction) {
        return response->SetStatus(400);
      }
      aData->mTransaction = transaction;
      // A failed commit keeps the lock and its transaction: the client may
      // try again or end the lock.
      rv = transaction->Commit();
      NS_ENSURE_SUCCESS(rv, rv);
      committed = true;
      // What the commit took away takes its locks along, still under the
      // hold.
      EndCommittedLocks(lock);
    }
  }
  // Gone while this request waited for the hold (its resource deleted or
  // moved away): as if it had not been there, no lock of this resource.
  if (NS_FAILED(RemovePlaced(lock)) && !committed) return response->SetStatus(409);
  return response->SetStatus(204);
}

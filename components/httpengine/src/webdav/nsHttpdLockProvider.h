// The WebDAV lock provider: the lock table behind a reader-writer lock, the
// timer that sweeps expired locks, the check of a request's "If" text before
// its method runs, the lock check of every storage change, and the methods
// LOCK and UNLOCK.
//
// Every lock is bound to the user who made it: another user's token counts
// as if it were not submitted. The lock domain is the same for every request.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDLOCKPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDLOCKPROVIDER_H

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIPrefBranch.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsIWebserverSecurity.h"
#include "nsIWebserverSessionManager.h"
#include "nsReadWriteLock.h"
#include "webdav/IfGrammar.h"
#include "webdav/LockTable.h"
#include "webdav/nsHttpdLockToken.h"

class nsIHttpdMethodProviderData;
class nsIWebserverContext;

class nsHttpdLockProvider final : public nsIHttpdLockProvider,
                                  public nsIHttpdMethodProvider,
                                  public nsITimerCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDLOCKPROVIDER
  NS_DECL_NSIHTTPDMETHODPROVIDER
  NS_DECL_NSITIMERCALLBACK

  // The entity tag of the resource at a decoded path, as the request sees
  // it (its transaction included); a failure when it has none.
  using ETagLookup = std::function<nsresult(nsIHttpdMethodProviderData* data, const nsAString& path,
                                            nsACString& etag)>;

  nsHttpdLockProvider();
  nsresult Init();

  // How "[etag]" conditions learn a resource's entity tag; without a lookup
  // no entity tag matches. Set before the provider serves requests.
  void SetETagLookup(ETagLookup lookup) { mETagLookup = std::move(lookup); }
  // Where transactional locks keep their transactions: the storage's
  // manager unless replaced here before the provider serves requests.
  void SetTransactionManager(nsIWebserverIOTransactionManager* transactions) {
    mTransactions = transactions;
  }

  // A new lock with a fresh token, made by the user of `context`, filed
  // under the key of its path (KeyOf) unless the description names one.
  nsresult NewLock(vemto::httpengine::LockDescription description, nsIWebserverContext* context,
                   RefPtr<nsHttpdLockToken>& lock);
  // NS_ERROR_FAILURE when the lock conflicts with one in the table;
  // NS_ERROR_RESOURCES_SPENT when the table has no room for it
  // (LockTable::HasRoomFor). A refused lock is not kept.
  nsresult PlaceLock(nsHttpdLockToken* lock);
  // The lock with this token text on exactly `path` (as a request without a
  // user names it); NS_ERROR_FAILURE when there is none.
  nsresult RemoveLock(const nsAString& path, const nsACString& token,
                      RefPtr<nsHttpdLockToken>* removed = nullptr);
  // Takes a placed lock off the table; NS_ERROR_FAILURE when it is not
  // there any more.
  nsresult RemovePlaced(nsHttpdLockToken* lock);
  // The path the table files `path` under, as `user` reaches it
  // (LockKey.h).
  nsString KeyOf(const nsAString& path, nsIWebserverContext* user) const;
  // Every key a lock covering `path` may be filed under, KeyOf's first
  // (LockKeys in LockKey.h).
  std::vector<nsString> KeysOf(const nsAString& path, nsIWebserverContext* user) const;
  // Ends the locks of what the deletions and moves staged in the committed
  // lock's transaction took away (nsHttpdLockToken::EndsAtCommit), but for
  // that lock itself.
  void EndCommittedLocks(nsHttpdLockToken* committed);
  // A refresh: the lock ends at `expiry` from now on.
  nsresult RefreshLock(nsHttpdLockToken* lock, int64_t expiry);

  // The end of a request's hold on the locks its "If" text named: each
  // lives at least 5 seconds more.
  void ReleaseHold(std::vector<RefPtr<nsHttpdLockToken>>& locks);

 private:
  ~nsHttpdLockProvider() = default;

  struct IfEvaluation;

  nsresult AskTimer(int64_t expiry);
  // The requesting user's name, empty without a user context.
  static void RequestUser(nsIHttpdMethodProviderData* data, nsAString& user);
  // Past its expiry and held by no request: as good as gone.
  static bool Expired(const nsHttpdLockToken& lock, int64_t now);
  // The lock tokens a request's "if" text names, under Not too.
  static nsresult SubmittedTokens(nsIHttpdMethodProviderData* data,
                                  std::set<std::string>& submitted);
  // Whether the lock keeps others from changing what it covers: a shared
  // or exclusive lock that has not expired.
  static bool Blocks(const nsHttpdLockToken& lock, int64_t now);
  // The write-lock checks, each row the keys of one resource (KeysOf): the
  // locks covering it under any of them (one named is enough), or with
  // `members` every lock below any of them (each named).
  nsresult LocksAllowChange(nsIHttpdMethodProviderData* data,
                            const std::vector<std::vector<nsString>>& keys, bool members,
                            bool* allowed);

  // Takes the locks on `key` and below off the table but those `keep`
  // keeps.
  void EndLocksAt(const nsString& key, const std::function<bool(const nsHttpdLockToken&)>& keep);

  // The methods (nsHttpdLockMethods.cpp).
  nsresult DealLock(nsIHttpdMethodProviderData* data, const nsAString& path);
  nsresult DealUnlock(nsIHttpdMethodProviderData* data, const nsAString& path);
  // A new lock from the request's "lockinfo" body, placed in the table
  // with its transaction under the change hold of its path; null with NS_OK
  // when there is no body, status 400 when the body cannot be read whole or
  // parsed, 409 when the path's collection does not exist (nothing
  // changes).
  nsresult LockFromBody(nsIHttpdMethodProviderData* data, const nsAString& path, int64_t expiry,
                        RefPtr<nsHttpdLockToken>& lock, uint16_t& status);
  // The lock a body-less LOCK refreshes: a lock of the requesting user that
  // its "If" text names and that covers `path`. status 400 when there is
  // none, 412 when only other users' locks are named.
  nsresult RefreshSubmitted(nsIHttpdMethodProviderData* data, const nsAString& path, int64_t expiry,
                            RefPtr<nsHttpdLockToken>& lock, uint16_t& status);
  bool MayChange(nsIHttpdMethodProviderData* data, const nsAString& path) const;
  // The request's conditions (ChangeConditions), judged under the caller's
  // hold; `goOn` false when they answered it 412.
  nsresult JudgeConditions(nsIHttpdMethodProviderData* data, bool& goOn);
  // Whether the collection `path` would be in exists (the root: always).
  bool ParentExists(nsIHttpdMethodProviderData* data, const nsAString& path) const;
  // The user's lock with this token text, or null (another user's lock
  // counts as none). Shared lock held.
  nsHttpdLockToken* UsersLock(const std::string& token, const nsAString& user) const;
  bool ConditionHolds(const vemto::httpengine::IfCondition& condition, const nsAString& path,
                      const IfEvaluation& evaluation) const;
  // The request's "If" lists and what judging them needs from outside the
  // table: the user, each list's resource and their entity tags. No lists
  // without a text; a text that cannot be parsed is a failure.
  nsresult ReadIfText(nsIHttpdMethodProviderData* data,
                      std::vector<vemto::httpengine::IfList>& lists,
                      IfEvaluation& evaluation) const;
  // Whether one of the lists holds now. Shared table lock held.
  bool ListsHold(const std::vector<vemto::httpengine::IfList>& lists,
                 IfEvaluation& evaluation) const;

  nsReadWriteLock mTableLock;
  vemto::httpengine::LockTable mTable;
  bool mTimerArmed = false;
  int64_t mArmedExpiry = std::numeric_limits<int64_t>::max();

  nsCOMPtr<nsIWebserverSessionManager> mSessions;
  nsCOMPtr<nsIWebserverIOTransactionManager> mTransactions;
  // What paths reach (lock keys, the change hold LOCK and UNLOCK take while
  // they judge the request's conditions); null before Init.
  nsCOMPtr<nsIWebserverIOManager> mStorage;
  nsCOMPtr<nsITimer> mTimer;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  // Null on a device without a storage security service.
  nsCOMPtr<nsIWebserverSecurity> mSecurity;
  ETagLookup mETagLookup;
};

#endif

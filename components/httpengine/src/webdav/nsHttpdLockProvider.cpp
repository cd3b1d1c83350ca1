#include "webdav/nsHttpdLockProvider.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Log4Sequence.h"
#include "files/HeaderText.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIPrefService.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOTransaction.h"
#include "nsMemory.h"
#include "nsReadWriteLockGuards.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"
#include "vemto/XmlUtils.h"
#include "webdav/IfText.h"
#include "webdav/LockKey.h"
#include "webdav/nsHttpdLockHold.h"

using vemto::httpengine::IfCondition;
using vemto::httpengine::IfList;
using vemto::httpengine::LockDescription;
using vemto::httpengine::LockScope;
using vemto::httpengine::View;

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// A lock that a request held lives at least this long after the request.
constexpr int64_t kHoldGraceMicros = 5'000'000;
// The sweep never runs sooner than this after it was asked for, so that a
// burst of expiries costs one sweep.
constexpr int64_t kMinimumSweepDelayMs = 50;

constexpr nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
constexpr nsCID kTransactionManagerCID = NS_WEBSERVERIOTRANSACTIONMANAGER_CID;
constexpr nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

std::u16string Key(const nsAString& aPath) { return {aPath.BeginReading(), aPath.Length()}; }

// The path a created or removed path lives in; false for the root.
bool ParentPath(const nsAString& aPath, nsAString& aParent) {
  std::u16string path = Key(aPath);
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  const size_t slash = path.rfind(u'/');
  if (path.size() <= 1 || slash == std::u16string::npos) return false;
  const std::u16string parent = slash == 0 ? u"/" : path.substr(0, slash);
  aParent.Assign(parent.data(), parent.size());
  return true;
}

}  // namespace

// What one "If" check knows before it takes the table's lock: who asks,
// which resource each list is about, and the entity tags of those resources.
struct nsHttpdLockProvider::IfEvaluation {
  nsString user;
  int64_t now = 0;
  std::vector<nsString> listPaths;
  // The lock keys of each of listPaths (KeysOf).
  std::map<std::u16string, std::vector<nsString>> keys;
  std::map<std::u16string, std::optional<nsCString>> etags;
};

void nsHttpdLockProvider::RequestUser(nsIHttpdMethodProviderData* aData, nsAString& aUser) {
  aUser.Truncate();
  if (aData->mUserContext) (void)aData->mUserContext->GetUserName(aUser);
}

bool nsHttpdLockProvider::Expired(const nsHttpdLockToken& aLock, int64_t aNow) {
  return aLock.Expiry() <= aNow && aLock.UseCount() == 0;
}

NS_IMPL_ISUPPORTS(nsHttpdLockProvider, nsIHttpdLockProvider, nsIHttpdMethodProvider,
                  nsITimerCallback)

nsHttpdLockProvider::nsHttpdLockProvider() = default;

nsresult nsHttpdLockProvider::Init() {
  nsresult rv;
  mSessions = do_GetService(kSessionManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mTransactions = do_GetService(kTransactionManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mPrefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The device may have no security service: the storage change check then
  // decides by the preference alone.
  mSecurity = do_GetService(NS_WEBSERVERSECURITY_CONTRACTID);
  // "[etag]" conditions compare with the entity tag the storage gives the
  // resource as the requesting user sees it; a missing resource has none.
  nsCOMPtr<nsIWebserverIOManager> storage = do_GetService(kIOManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mStorage = storage;
  SetETagLookup(
      [storage](nsIHttpdMethodProviderData* aData, const nsAString& aPath, nsACString& aETag) {
        nsCOMPtr<nsIWebserverIOEntry> entry;
        nsresult rv = storage->GetEntry(aPath, aData->mUserContext, aData->mTransaction, 0,
                                        getter_AddRefs(entry));
        NS_ENSURE_SUCCESS(rv, rv);
        bool exists = false;
        rv = entry->GetExists(&exists);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!exists) return NS_ERROR_FILE_NOT_FOUND;
        return entry->GetETag(aETag);
      });
  mTimer = do_CreateInstance("@mozilla.org/timer;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Holds end on worker threads, which run no event loop: the sweep runs
  // on the main thread whoever armed it.
  nsCOMPtr<nsIThread> mainThread;
  rv = NS_GetMainThread(getter_AddRefs(mainThread));
  NS_ENSURE_SUCCESS(rv, rv);
  return mTimer->SetTarget(mainThread);
}

nsresult nsHttpdLockProvider::NewLock(LockDescription aDescription, nsIWebserverContext* aContext,
                                      RefPtr<nsHttpdLockToken>& aLock) {
  nsAutoCString token("opaquelocktoken:"_ns);
  nsresult rv = mSessions->GenerateId(token);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString creator;
  if (aContext) (void)aContext->GetUserName(creator);
  if (aDescription.scope == LockScope::Local) aDescription.depth = 0;
  if (aDescription.key.IsEmpty()) {
    std::vector<nsString> keys = KeysOf(aDescription.decodedPath, aContext);
    aDescription.key = std::move(keys.front());
    aDescription.otherKeys.assign(std::make_move_iterator(keys.begin() + 1),
                                  std::make_move_iterator(keys.end()));
  }
  aLock = new nsHttpdLockToken(std::move(aDescription), token, creator, mTransactions);
  return NS_OK;
}

nsresult nsHttpdLockProvider::PlaceLock(nsHttpdLockToken* aLock) {
  NS_ENSURE_ARG_POINTER(aLock);
  nsAutoExclusiveLock guard(&mTableLock);
  // Locks that expired since the last sweep make room before a refusal.
  if (!mTable.HasRoomFor(*aLock)) (void)mTable.Sweep(vemto::clock::NowMicroseconds());
  if (!mTable.HasRoomFor(*aLock)) return NS_ERROR_RESOURCES_SPENT;
  if (!mTable.Place(aLock)) return NS_ERROR_FAILURE;
  nsresult rv = AskTimer(aLock->Expiry());
  if (NS_FAILED(rv)) {
    // Without a sweep the lock would never go: it is not placed.
    (void)mTable.Remove(aLock->Key(), aLock->Token());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsString nsHttpdLockProvider::KeyOf(const nsAString& aPath, nsIWebserverContext* aUser) const {
  return vemto::httpengine::LockKey(mStorage, aPath, aUser);
}

std::vector<nsString> nsHttpdLockProvider::KeysOf(const nsAString& aPath,
                                                  nsIWebserverContext* aUser) const {
  return vemto::httpengine::LockKeys(mStorage, aPath, aUser);
}

nsresult nsHttpdLockProvider::RemovePlaced(nsHttpdLockToken* aLock) {
  NS_ENSURE_ARG_POINTER(aLock);
  RefPtr<nsHttpdLockToken> removed;
  {
    nsAutoExclusiveLock guard(&mTableLock);
    removed = mTable.Remove(aLock->Key(), aLock->Token());
  }
  // A transactional lock may end here and drop its transaction, outside
  // the table's lock.
  return removed ? NS_OK : NS_ERROR_FAILURE;
}

nsresult nsHttpdLockProvider::RemoveLock(const nsAString& aPath, const nsACString& aToken,
                                         RefPtr<nsHttpdLockToken>* aRemoved) {
  const nsString key = KeyOf(aPath, nullptr);
  RefPtr<nsHttpdLockToken> removed;
  {
    nsAutoExclusiveLock guard(&mTableLock);
    removed = mTable.Remove(key, aToken);
  }
  if (!removed) return NS_ERROR_FAILURE;
  if (aRemoved) *aRemoved = std::move(removed);
  return NS_OK;
}

nsresult nsHttpdLockProvider::RefreshLock(nsHttpdLockToken* aLock, int64_t aExpiry) {
  NS_ENSURE_ARG_POINTER(aLock);
  nsAutoExclusiveLock guard(&mTableLock);
  aLock->SetExpiry(aExpiry);
  return NS_OK;
}

void nsHttpdLockProvider::ReleaseHold(std::vector<RefPtr<nsHttpdLockToken>>& aLocks) {
  {
    nsAutoExclusiveLock guard(&mTableLock);
    const int64_t now = vemto::clock::NowMicroseconds();
    int64_t earliest = kNever;
    for (auto& lock : aLocks) {
      if (lock->LowerUseCount() != 0) continue;
      if (lock->Expiry() < now + kHoldGraceMicros) lock->SetExpiry(now + kHoldGraceMicros);
      earliest = std::min(earliest, lock->Expiry());
    }
    if (earliest > 0 && earliest < kNever) (void)AskTimer(earliest);
  }
  // A transactional lock that left the table while held may end here and
  // drop its transaction; that takes the transaction manager's lock only.
  aLocks.clear();
}

// Called holding the table's exclusive lock.
nsresult nsHttpdLockProvider::AskTimer(int64_t aExpiry) {
  if (mTimerArmed && aExpiry >= mArmedExpiry) return NS_OK;
  const int64_t now = vemto::clock::NowMicroseconds();
  int64_t delay = aExpiry > now ? (aExpiry - now) / 1000 : 0;
  delay = std::clamp<int64_t>(delay, kMinimumSweepDelayMs, std::numeric_limits<uint32_t>::max());
  nsresult rv =
      mTimer->InitWithCallback(this, static_cast<uint32_t>(delay), nsITimer::TYPE_ONE_SHOT);
  NS_ENSURE_SUCCESS(rv, rv);
  mTimerArmed = true;
  mArmedExpiry = aExpiry;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockProvider::Notify(nsITimer*) {
  nsAutoExclusiveLock guard(&mTableLock);
  const int64_t next = mTable.Sweep(vemto::clock::NowMicroseconds());
  mTimerArmed = false;
  mArmedExpiry = kNever;
  if (next > 0 && next < kNever) (void)AskTimer(next);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockProvider::AddToSupportedLock(nsIDOMDocument* aDoc,
                                                      nsIDOMElement* aParent) {
  NS_ENSURE_ARG_POINTER(aDoc);
  NS_ENSURE_ARG_POINTER(aParent);
  // A local lock is offered for the transaction and upload types only.
  struct Entry {
    const char16_t* scope;
    std::vector<const char16_t*> types;
  };
  const Entry entries[] = {
      {u"D:exclusive", {u"D:write", u"D:transaction", u"D:upload"}},
      {u"D:shared", {u"D:write", u"D:transaction", u"D:upload"}},
      {u"D:local", {u"D:transaction", u"D:upload"}},
  };
  const nsLiteralString dav(u"DAV:"_ns);
  for (const Entry& entry : entries) {
    nsCOMPtr<nsIDOMElement> lockEntry, scope, type;
    nsresult rv =
        CreateAndAddElementNS(aDoc, aParent, dav, u"D:lockentry"_ns, getter_AddRefs(lockEntry));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateAndAddElementNS(aDoc, lockEntry, dav, u"D:lockscope"_ns, getter_AddRefs(scope));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateAndAddElementNS(aDoc, scope, dav, nsDependentString(entry.scope), nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateAndAddElementNS(aDoc, lockEntry, dav, u"D:locktype"_ns, getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    for (const char16_t* name : entry.types) {
      rv = CreateAndAddElementNS(aDoc, type, dav, nsDependentString(name), nullptr);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockProvider::GetLockToken(nsIWebserverContext*, const nsACString& aToken,
                                                nsIHttpdLockToken** aLock) {
  NS_ENSURE_ARG_POINTER(aLock);
  nsAutoSharedLock guard(&mTableLock);
  nsHttpdLockToken* lock = mTable.Find(aToken);
  if (!lock) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIHttpdLockToken>(lock).forget(aLock);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockProvider::GetLockTokens(nsIWebserverContext* aContext,
                                                 const nsAString& aPath, uint32_t* aCount,
                                                 nsIHttpdLockToken*** aLocks) {
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aLocks);
  *aCount = 0;
  *aLocks = nullptr;
  const nsString key = KeyOf(aPath, aContext);
  nsAutoSharedLock guard(&mTableLock);
  const auto* locks = mTable.LocksAt(key);
  if (!locks) return NS_OK;
  auto** array = static_cast<nsIHttpdLockToken**>(
      NS_Alloc(sizeof(nsIHttpdLockToken*) * std::max<size_t>(locks->size(), 1)));
  NS_ENSURE_TRUE(array, NS_ERROR_OUT_OF_MEMORY);
  for (size_t i = 0; i < locks->size(); ++i) {
    nsCOMPtr<nsIHttpdLockToken>((*locks)[i].get()).forget(&array[i]);
  }
  *aCount = static_cast<uint32_t>(locks->size());
  *aLocks = array;
  return NS_OK;
}

nsHttpdLockToken* nsHttpdLockProvider::UsersLock(const std::string& aToken,
                                                 const nsAString& aUser) const {
  nsHttpdLockToken* lock = mTable.Find(nsDependentCString(aToken.c_str(), aToken.size()));
  if (!lock || !lock->Creator().Equals(aUser)) return nullptr;
  return lock;
}

bool nsHttpdLockProvider::ConditionHolds(const IfCondition& aCondition, const nsAString& aPath,
                                         const IfEvaluation& aEvaluation) const {
  bool holds = false;
  if (aCondition.isEntityTag) {
    auto found = aEvaluation.etags.find(Key(aPath));
    // Entity tags compare strongly: a weak one never matches.
    holds = found != aEvaluation.etags.end() && found->second &&
            View(*found->second) == aCondition.text && aCondition.text.rfind("W/", 0) != 0;
  } else {
    nsHttpdLockToken* lock = UsersLock(aCondition.text, aEvaluation.user);
    auto keys = aEvaluation.keys.find(Key(aPath));
    holds = lock && !Expired(*lock, aEvaluation.now) && keys != aEvaluation.keys.end() &&
            std::any_of(keys->second.begin(), keys->second.end(), [&](const nsString& key) {
              return vemto::httpengine::LockCovers(*lock, key);
            });
  }
  return holds != aCondition.negated;
}

nsresult nsHttpdLockProvider::ReadIfText(nsIHttpdMethodProviderData* aData,
                                         std::vector<IfList>& aLists,
                                         IfEvaluation& aEvaluation) const {
  aLists.clear();
  nsAutoCString text;
  nsresult rv = vemto::httpengine::RequestIfText(aData->mHeader, text);
  NS_ENSURE_SUCCESS(rv, rv);
  if (text.IsEmpty()) return NS_OK;
  NS_ENSURE_TRUE(vemto::httpengine::ParseIfText(View(text), aLists), NS_ERROR_FAILURE);

  RequestUser(aData, aEvaluation.user);
  nsAutoString requestPath;
  rv = aData->mHeader->GetPath(requestPath);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const IfList& list : aLists) {
    nsAutoString path(requestPath);
    if (list.tagged) {
      rv = vemto::httpengine::ResourceTagPath(list.resourceTag, path);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    const bool asksETag = std::any_of(list.conditions.begin(), list.conditions.end(),
                                      [](const IfCondition& c) { return c.isEntityTag; });
    // Each resource's entity tag is asked once, before the table is locked.
    if (asksETag && !aEvaluation.etags.count(Key(path))) {
      nsAutoCString etag;
      const bool known = mETagLookup && NS_SUCCEEDED(mETagLookup(aData, path, etag));
      aEvaluation.etags[Key(path)] = known ? std::optional<nsCString>(etag) : std::nullopt;
    }
    if (!aEvaluation.keys.count(Key(path))) {
      aEvaluation.keys[Key(path)] = KeysOf(path, aData->mUserContext);
    }
    aEvaluation.listPaths.push_back(path);
  }
  return NS_OK;
}

bool nsHttpdLockProvider::ListsHold(const std::vector<IfList>& aLists,
                                    IfEvaluation& aEvaluation) const {
  aEvaluation.now = vemto::clock::NowMicroseconds();
  for (size_t i = 0; i < aLists.size(); ++i) {
    if (std::all_of(aLists[i].conditions.begin(), aLists[i].conditions.end(),
                    [&](const IfCondition& c) {
                      return ConditionHolds(c, aEvaluation.listPaths[i], aEvaluation);
                    })) {
      return true;
    }
  }
  return false;
}

NS_IMETHODIMP nsHttpdLockProvider::IfHeaderHolds(nsIHttpdMethodProviderData* aData, bool* aHolds) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_ARG_POINTER(aHolds);
  *aHolds = true;
  std::vector<IfList> lists;
  IfEvaluation evaluation;
  nsresult rv = ReadIfText(aData, lists, evaluation);
  NS_ENSURE_SUCCESS(rv, rv);
  if (lists.empty()) return NS_OK;
  nsAutoSharedLock guard(&mTableLock);
  *aHolds = ListsHold(lists, evaluation);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockProvider::CheckIfHeader(nsIHttpdMethodProviderData* aData,
                                                 nsISupports** aHold, bool* aGoOn) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_ARG_POINTER(aHold);
  NS_ENSURE_ARG_POINTER(aGoOn);
  *aHold = nullptr;
  *aGoOn = true;

  std::vector<IfList> lists;
  IfEvaluation evaluation;
  nsresult rv = ReadIfText(aData, lists, evaluation);
  NS_ENSURE_SUCCESS(rv, rv);
  if (lists.empty()) return NS_OK;

  std::vector<RefPtr<nsHttpdLockToken>> named;
  RefPtr<nsHttpdLockToken> transactional;
  RefPtr<nsHttpdLockHold> hold;
  {
    nsAutoSharedLock guard(&mTableLock);
    if (!ListsHold(lists, evaluation)) {
      *aGoOn = false;
      return NS_OK;
    }
    // Every lock of this user that the text names is held, wherever it
    // stands and whichever resource it locks.
    for (const IfList& list : lists) {
      for (const IfCondition& condition : list.conditions) {
        if (condition.isEntityTag) continue;
        nsHttpdLockToken* lock = UsersLock(condition.text, evaluation.user);
        if (!lock || Expired(*lock, evaluation.now)) continue;
        if (std::find(named.begin(), named.end(), lock) != named.end()) continue;
        named.emplace_back(lock);
        if (!lock->Transactional()) continue;
        // A request writes into one transaction at most.
        if (transactional) {
          *aGoOn = false;
          return NS_OK;
        }
        transactional = lock;
      }
    }
    // The use counts go up while the sweep is kept out.
    if (!named.empty()) hold = new nsHttpdLockHold(this, std::move(named));
  }

  if (transactional) {
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    if (aData->mTransaction ||
        NS_FAILED(
            mTransactions->GetTransaction(transactional->Token(), getter_AddRefs(transaction))) ||
        !transaction) {
      *aGoOn = false;
      return NS_OK;
    }
    aData->mTransaction = transaction;
    if (nsIWebserverContext* context = aData->mUserContext) {
      rv = context->SetPropertyAsInterface(u"transaction"_ns, transaction);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = context->SetPropertyAsBool(u"TRANSACTION"_ns, true);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!transactional->Committable()) {
        rv = context->SetPropertyAsBool(u"UPLOAD"_ns, true);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  if (hold) nsCOMPtr<nsISupports>(static_cast<nsISupports*>(hold.get())).forget(aHold);
  return NS_OK;
}

nsresult nsHttpdLockProvider::SubmittedTokens(nsIHttpdMethodProviderData* aData,
                                              std::set<std::string>& aSubmitted) {
  // A token counts as submitted wherever it stands in the text, under Not
  // too; a text that does not parse submits none (the If check has
  // refused such a request already).
  nsAutoCString text;
  nsresult rv = vemto::httpengine::RequestIfText(aData->mHeader, text);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<IfList> lists;
  if (!text.IsEmpty() && vemto::httpengine::ParseIfText(View(text), lists)) {
    for (const IfList& list : lists) {
      for (const IfCondition& condition : list.conditions) {
        if (!condition.isEntityTag) aSubmitted.insert(condition.text);
      }
    }
  }
  return NS_OK;
}

bool nsHttpdLockProvider::Blocks(const nsHttpdLockToken& aLock, int64_t aNow) {
  return aLock.Scope() != LockScope::Local && !Expired(aLock, aNow);
}

NS_IMETHODIMP nsHttpdLockProvider::CheckWriteLocks(nsIHttpdMethodProviderData* aData,
                                                   const nsAString& aPath, bool aWithParent,
                                                   bool* aAllowed) {
  NS_ENSURE_ARG_POINTER(aData);
  std::vector<std::vector<nsString>> keys{KeysOf(aPath, aData->mUserContext)};
  nsAutoString parent;
  if (aWithParent && ParentPath(aPath, parent)) keys.push_back(KeysOf(parent, aData->mUserContext));
  return LocksAllowChange(aData, keys, false, aAllowed);
}

NS_IMETHODIMP nsHttpdLockProvider::CheckMemberLocks(nsIHttpdMethodProviderData* aData,
                                                    const nsAString& aPath, bool* aAllowed) {
  NS_ENSURE_ARG_POINTER(aData);
  return LocksAllowChange(aData, {KeysOf(aPath, aData->mUserContext)}, true, aAllowed);
}

NS_IMETHODIMP nsHttpdLockProvider::EndLocks(nsIHttpdMethodProviderData* aData,
                                            const nsAString& aPath) {
  NS_ENSURE_ARG_POINTER(aData);
  const nsString key = KeyOf(aPath, aData->mUserContext);
  std::set<std::string> submitted;
  nsresult rv = SubmittedTokens(aData, submitted);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString user;
  RequestUser(aData, user);
  auto named = [&](const nsHttpdLockToken& lock) {
    return submitted.count(std::string(View(lock.Token()))) && lock.Creator().Equals(user);
  };
  if (aData->mTransaction) {
    // Staged in a lock's transaction: the resource goes only when that is
    // committed, and its locks with it (EndCommittedLocks). Until then they
    // hold, and go nowhere if the transaction never is.
    nsAutoExclusiveLock guard(&mTableLock);
    for (const std::string& token : submitted) {
      nsHttpdLockToken* lock = mTable.Find(nsDependentCSubstring(token.data(), token.size()));
      // The request's transaction is that of the one transactional lock
      // its "if" text names (ParseIf).
      if (!lock || !lock->Transactional() || !named(*lock)) continue;
      // With no room left to keep the key, the locks end now, as they
      // would outside a transaction: never kept past their resource.
      if (mTable.KeepEndAtCommit(*lock, key)) return NS_OK;
      break;
    }
  }
  EndLocksAt(key, [&](const nsHttpdLockToken& lock) {
    // A local transaction lock blocks no one, so anyone may delete what
    // it covers; it ends only with its holder's word, or it would take
    // the holder's staged changes elsewhere along. It expires on its own.
    return lock.Scope() == vemto::httpengine::LockScope::Local && lock.Transactional() &&
           !named(lock);
  });
  return NS_OK;
}

void nsHttpdLockProvider::EndCommittedLocks(nsHttpdLockToken* aCommitted) {
  std::vector<nsString> keys;
  {
    nsAutoSharedLock guard(&mTableLock);
    keys = aCommitted->EndsAtCommit();
  }
  for (const nsString& key : keys) {
    // The committed lock ends with its UNLOCK; other local transaction
    // locks keep their holders' staged work, as at a plain DELETE.
    EndLocksAt(key, [&](const nsHttpdLockToken& lock) {
      return &lock == aCommitted ||
             (lock.Scope() == vemto::httpengine::LockScope::Local && lock.Transactional());
    });
  }
}

void nsHttpdLockProvider::EndLocksAt(const nsString& aKey,
                                     const std::function<bool(const nsHttpdLockToken&)>& aKeep) {
  std::vector<RefPtr<nsHttpdLockToken>> ended;
  {
    nsAutoExclusiveLock guard(&mTableLock);
    std::vector<nsHttpdLockToken*> going = mTable.LocksBelow(aKey);
    if (const auto* here = mTable.LocksAt(aKey))
      going.insert(going.end(), here->begin(), here->end());
    for (nsHttpdLockToken* lock : going) {
      if (aKeep(*lock)) continue;
      // A lock filed under two of these keys is met twice, taken once.
      if (RefPtr<nsHttpdLockToken> removed = mTable.Remove(lock->Key(), lock->Token())) {
        ended.push_back(std::move(removed));
      }
    }
  }
  // Transactional locks may end here and drop their transactions, outside
  // the table's lock.
  ended.clear();
}

nsresult nsHttpdLockProvider::LocksAllowChange(nsIHttpdMethodProviderData* aData,
                                               const std::vector<std::vector<nsString>>& aKeys,
                                               bool aMembers, bool* aAllowed) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_ARG_POINTER(aAllowed);
  *aAllowed = true;
  std::set<std::string> submitted;
  nsresult rv = SubmittedTokens(aData, submitted);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString user;
  RequestUser(aData, user);
  auto named = [&](const nsHttpdLockToken& lock) {
    return submitted.count(std::string(View(lock.Token()))) && lock.Creator().Equals(user);
  };

  nsAutoSharedLock guard(&mTableLock);
  const int64_t now = vemto::clock::NowMicroseconds();
  for (const std::vector<nsString>& keys : aKeys) {
    // One named lock among those covering the resource, under any of its
    // keys, is enough.
    bool locked = false;
    bool unlocked = false;
    for (const nsString& key : keys) {
      if (aMembers) {
        // Each member's lock needs its own token: its holder has not given
        // up that member because another one is given up.
        for (nsHttpdLockToken* lock : mTable.LocksBelow(key)) {
          if (Blocks(*lock, now) && !named(*lock)) *aAllowed = false;
        }
        continue;
      }
      for (nsHttpdLockToken* lock : mTable.CoveringLocks(key)) {
        if (!Blocks(*lock, now)) continue;
        locked = true;
        if (named(*lock)) unlocked = true;
      }
    }
    if (locked && !unlocked) *aAllowed = false;
  }
  return NS_OK;
}

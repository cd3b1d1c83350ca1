#include "identity/nsWebserverSessionManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Log4Sequence.h"
#include "identity/nsWebserverSession.h"
#include "nsComponentManagerUtils.h"
#include "nsReadWriteLockGuards.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/RandomIdentifier.h"

namespace {

constexpr char kTimeoutPref[] = "vemto.webserver.session-timeout";
constexpr char kPrefChangedTopic[] = "nsPref:changed";

std::string Key(const nsACString& aId) { return std::string(aId.BeginReading(), aId.Length()); }

}  // namespace

namespace vemto::webserver {

uint16_t ReadTimeoutSeconds(nsIPrefBranch* aPrefs, const char* aName) {
  constexpr uint16_t kDefaultSeconds = 30;
  int32_t value = 0;
  // pref: named by the callers of ReadTimeoutSeconds
  if (!aPrefs || NS_FAILED(aPrefs->GetIntPref(aName, &value))) return kDefaultSeconds;
  // Taken as unsigned, so that every negative value is out of range too.
  if (static_cast<uint32_t>(value) > 65535u) return kDefaultSeconds;
  return static_cast<uint16_t>(value);
}

nsresult InitExpiry(nsIObserver* aObserver, const char* aTimeoutPref, nsCOMPtr<nsITimer>& aTimer,
                    nsCOMPtr<nsIPrefBranch>& aPrefs) {
  nsresult rv = NS_OK;
  aTimer = do_CreateInstance("@mozilla.org/timer;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIThread> mainThread;
  rv = NS_GetMainThread(getter_AddRefs(mainThread));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aTimer->SetTarget(mainThread);
  NS_ENSURE_SUCCESS(rv, rv);
  aPrefs = do_GetService("@vemto/ipc/prefs;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPrefs->AddObserver(aTimeoutPref, aObserver, true);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AppendLoggedRandomId(nsACString& aId) {
  if (NS_SUCCEEDED(vemto::AppendRandomIdentifier(aId))) return NS_OK;
  vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                     "NS_ENSURE_TRUE(PK11_GenerateRandom((unsigned char*)&idee, "
                                     "sizeof(idee)) == SECSuccess) failed");
  return NS_ERROR_FAILURE;
}

uint32_t SweepDelayMs(int64_t aOldestMicros, uint16_t aTimeoutSeconds, int64_t aNowMicros) {
  constexpr uint32_t kAlreadyDueMs = 50;
  const int64_t expiry = ExpiryMicros(aOldestMicros, aTimeoutSeconds);
  if (aNowMicros >= expiry) return kAlreadyDueMs;
  const int64_t delay = (expiry - aNowMicros) / 1000;
  return static_cast<uint32_t>(std::min<int64_t>(delay, int64_t(aTimeoutSeconds) * 1000));
}

}  // namespace vemto::webserver

NS_IMPL_ADDREF(nsWebserverSessionManager)
NS_IMPL_RELEASE(nsWebserverSessionManager)
NS_IMPL_QUERY_INTERFACE(nsWebserverSessionManager, nsIWebserverSessionManager, nsITimerCallback,
                        nsIObserver, nsISupportsWeakReference)

// Both out of line: the sessions are complete types only here.
nsWebserverSessionManager::nsWebserverSessionManager() { mSessions.reserve(10); }
nsWebserverSessionManager::~nsWebserverSessionManager() = default;

nsresult nsWebserverSessionManager::Init() {
  return vemto::webserver::InitExpiry(this, kTimeoutPref, mTimer, mPrefBranch);
}

uint16_t nsWebserverSessionManager::Timeout() {
  return vemto::webserver::ReadTimeoutSeconds(mPrefBranch, kTimeoutPref);
}

bool nsWebserverSessionManager::IsExpired(const nsWebserverSession& aSession, int64_t aNowMicros,
                                          uint16_t aTimeoutSeconds) {
  return vemto::webserver::ExpiryMicros(aSession.LastAccess(), aTimeoutSeconds) < aNowMicros;
}

NS_IMETHODIMP nsWebserverSessionManager::GetSessionTimeout(uint16_t* aSeconds) {
  NS_ENSURE_ARG_POINTER(aSeconds);
  *aSeconds = Timeout();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::GenerateId(nsACString& aId) {
  return vemto::webserver::AppendLoggedRandomId(aId);
}

NS_IMETHODIMP nsWebserverSessionManager::HasSession(const nsACString& aId, bool* aFound) {
  NS_ENSURE_ARG_POINTER(aFound);
  const int64_t now = vemto::clock::NowMicroseconds();
  const uint16_t timeout = Timeout();
  const std::string key = Key(aId);
  nsAutoSharedLock guard(&mTableLock);
  auto entry = mSessions.find(key);
  *aFound = entry != mSessions.end() && !IsExpired(*entry->second, now, timeout);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::GetSession(const nsACString& aId,
                                                    nsIWebserverSession** aSession) {
  NS_ENSURE_ARG_POINTER(aSession);
  *aSession = nullptr;
  const int64_t now = vemto::clock::NowMicroseconds();
  const uint16_t timeout = Timeout();
  const std::string key = Key(aId);
  nsAutoSharedLock guard(&mTableLock);
  auto entry = mSessions.find(key);
  if (entry == mSessions.end() || IsExpired(*entry->second, now, timeout)) return NS_ERROR_FAILURE;
  entry->second->Touch(now);
  RefPtr<nsWebserverSession>(entry->second).forget(aSession);
  ArmTimerIfNeeded();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::CreateSession(nsACString& aId,
                                                       nsIWebserverSession** aSession) {
  NS_ENSURE_ARG_POINTER(aSession);
  *aSession = nullptr;
  nsresult rv = NS_OK;
  if (aId.IsEmpty()) {
    rv = GenerateId(aId);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  RefPtr<nsWebserverSession> session = new nsWebserverSession(aId);
  if (!session->HasBag()) return NS_ERROR_OUT_OF_MEMORY;
  session->Touch(vemto::clock::NowMicroseconds());

  std::vector<RefPtr<nsWebserverSession>> gone;  // released once the lock is free
  nsAutoExclusiveLock guard(&mTableLock);
  nsAutoCString id(aId);
  MakeRoom(gone);
  while (mSessions.count(Key(id))) {
    rv = GenerateId(id);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aId = id;
  session->SetId(id);
  mSessions.emplace(Key(id), session);
  session.forget(aSession);
  ArmTimerIfNeeded();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::AddSession(nsIWebserverSession* aSession) {
  RefPtr<nsWebserverSession> session = nsWebserverSession::FromInterface(aSession);
  NS_ENSURE_ARG(session);
  const int64_t now = vemto::clock::NowMicroseconds();
  {
    // Every answer of a session comes back here: one already in the table
    // is only touched, under the shared lock, so that the requests of
    // many connections do not queue for the exclusive one. Its id is read
    // under the lock, as a rename changes it only under the exclusive one.
    nsAutoSharedLock guard(&mTableLock);
    auto entry = mSessions.find(Key(session->Id()));
    if (entry != mSessions.end()) {
      if (entry->second != session) return NS_OK;  // the id belongs to another session
      session->Touch(now);
      ArmTimerIfNeeded();
      return NS_OK;
    }
  }
  std::vector<RefPtr<nsWebserverSession>> gone;  // released once the lock is free
  nsAutoExclusiveLock guard(&mTableLock);
  const std::string key = Key(session->Id());
  if (!mSessions.count(key)) MakeRoom(gone);
  auto [entry, added] = mSessions.try_emplace(key, session);
  if (!added && entry->second != session) return NS_OK;  // the id belongs to another session
  session->Touch(now);
  ArmTimerIfNeeded();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::RenameSession(nsIWebserverSession* aSession,
                                                       const nsACString& aNewId) {
  RefPtr<nsWebserverSession> session = nsWebserverSession::FromInterface(aSession);
  NS_ENSURE_ARG(session);
  const int64_t now = vemto::clock::NowMicroseconds();
  const uint16_t timeout = Timeout();
  nsAutoExclusiveLock guard(&mTableLock);
  auto current = mSessions.find(Key(session->Id()));
  // Only this very session moves: a stale object whose id was given to a
  // newer session, or one that expired, has nothing to rename.
  if (current == mSessions.end() || current->second != session || IsExpired(*session, now, timeout))
    return NS_ERROR_FAILURE;
  const std::string newKey = Key(aNewId);
  if (newKey != current->first) {
    // Refused before anything changes, so the session stays findable under
    // its old id instead of being lost under both.
    if (mSessions.count(newKey)) return NS_ERROR_FAILURE;
    mSessions.erase(current);
    mSessions.emplace(newKey, session);
    session->SetId(aNewId);
  }
  session->Touch(now);
  ArmTimerIfNeeded();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::RemoveSession(nsIWebserverSession* aSession) {
  NS_ENSURE_ARG(aSession);
  nsCOMPtr<nsIWebserverSession> holder(aSession);  // the caller may hold it only through the table
  nsAutoCString id;
  nsresult rv = aSession->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  RefPtr<nsWebserverSession> removed;  // released once the lock is free
  nsAutoExclusiveLock guard(&mTableLock);
  auto entry = mSessions.find(Key(id));
  if (entry != mSessions.end()) {
    removed = std::move(entry->second);
    mSessions.erase(entry);
  }
  guard.Unlock();
  return NS_OK;
}

void nsWebserverSessionManager::MakeRoom(std::vector<RefPtr<nsWebserverSession>>& aGone) {
  while (mSessions.size() >= kSessionLimit) {
    auto oldest = std::min_element(
        mSessions.begin(), mSessions.end(), [](const auto& aLeft, const auto& aRight) {
          return aLeft.second->LastAccess() < aRight.second->LastAccess();
        });
    aGone.push_back(std::move(oldest->second));
    mSessions.erase(oldest);
  }
}

nsresult nsWebserverSessionManager::ArmTimerIfNeeded() {
  if (mTimerArmed.load() || mSessions.empty()) return NS_OK;
  return AskTimer();
}

nsresult nsWebserverSessionManager::AskTimer() {
  if (mSessions.empty()) return NS_OK;
  int64_t oldest = INT64_MAX;
  for (const auto& [id, session] : mSessions) oldest = std::min(oldest, session->LastAccess());
  const uint32_t delay =
      vemto::webserver::SweepDelayMs(oldest, Timeout(), vemto::clock::NowMicroseconds());
  nsresult rv = mTimer->InitWithCallback(this, delay, nsITimer::TYPE_ONE_SHOT);
  NS_ENSURE_SUCCESS(rv, rv);
  mTimerArmed.store(true);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSessionManager::Notify(nsITimer*) {
  const int64_t now = vemto::clock::NowMicroseconds();
  const uint16_t timeout = Timeout();
  std::vector<RefPtr<nsWebserverSession>> expired;  // released once the lock is free
  nsAutoExclusiveLock guard(&mTableLock);
  mTimerArmed.store(false);
  for (auto entry = mSessions.begin(); entry != mSessions.end();) {
    if (vemto::webserver::ExpiryMicros(entry->second->LastAccess(), timeout) < now) {
      expired.push_back(std::move(entry->second));
      entry = mSessions.erase(entry);
    } else {
      ++entry;
    }
  }
  nsresult rv = ArmTimerIfNeeded();
  guard.Unlock();
  return rv;
}

NS_IMETHODIMP nsWebserverSessionManager::Observe(nsISupports*, const char* aTopic,
                                                 const char16_t* aData) {
  if (!aTopic || std::strcmp(aTopic, kPrefChangedTopic) != 0 || !aData) return NS_OK;
  if (!nsDependentString(aData).EqualsASCII(kTimeoutPref, sizeof kTimeoutPref - 1)) return NS_OK;
  // Re-arms the pending timer for the new time-out; sweeping is left to it.
  nsAutoSharedLock guard(&mTableLock);
  mTimerArmed.store(false);
  ArmTimerIfNeeded();
  return NS_OK;
}

/*
 * Keeps a table of tokens that each carry the creating request's user context until one check
 * claims it. CreateToken stores a record and CheckToken removes it before judging it; eviction and
 * the timer's sweep remove records too, and all of them go through Take so that mBytes stays in
 * step with mTokens. The table, its byte count and the armed flag share mTokenLock. Init has to
 * succeed first, since it supplies the context service, the timer and the preference branch that
 * the other methods use.
 */
#include "identity/nsWebserverUniqueTokensManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Log4Sequence.h"
#include "identity/nsWebserverSessionManager.h"
#include "identity/nsWebserverUniqueToken.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/ClassInfo.h"
#include "vemto/Clock.h"

namespace {

constexpr char kTimeoutPref[] = "vemto.webserver.unique-tokens-timeout";
constexpr char kPrefChangedTopic[] = "nsPref:changed";

// Built from pointer and length, so an identifier with a zero byte inside is not cut short.
std::string Key(const nsACString& aId) { return std::string(aId.BeginReading(), aId.Length()); }

}  // namespace

NS_IMPL_CLASSINFO(nsWebserverUniqueTokensManager, "WebserverUniqueTokensManager",
                  nsIClassInfo::THREADSAFE | nsIClassInfo::DOM_OBJECT |
                      nsIClassInfo::SINGLETON_CLASSINFO,
                  NS_WEBSERVERUNIQUETOKENSMANAGER_CID, nsIWebserverUniqueTokensManager)

NS_IMPL_ADDREF(nsWebserverUniqueTokensManager)
NS_IMPL_RELEASE(nsWebserverUniqueTokensManager)
NS_IMPL_QUERY_INTERFACE_CI(nsWebserverUniqueTokensManager, nsIWebserverUniqueTokensManager,
                           nsIWebserverUniqueTokensChecker, nsITimerCallback, nsIObserver,
                           nsISupportsWeakReference)

nsWebserverUniqueTokensManager::nsWebserverUniqueTokensManager() { mTokens.reserve(10); }

// Out of line: the table's records are complete types only here.
nsWebserverUniqueTokensManager::~nsWebserverUniqueTokensManager() = default;

nsresult nsWebserverUniqueTokensManager::Init() {
  nsresult rv = NS_OK;
  const nsCID contextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  mContextManager = do_GetService(contextManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return vemto::webserver::InitExpiry(this, kTimeoutPref, mTimer, mPrefBranch);
}

// Tokens store their creation time, not their expiry, so a changed preference also applies to
// tokens already in the table: lowering it from 60 to 10 makes a token 20 seconds old expired at
// once.
uint16_t nsWebserverUniqueTokensManager::Timeout() {
  return vemto::webserver::ReadTimeoutSeconds(mPrefBranch, kTimeoutPref);
}

NS_IMETHODIMP nsWebserverUniqueTokensManager::CreateToken(const nsACString& aPath,
                                                          const nsACString& aDigest,
                                                          uint32_t aAlgorithm, uint32_t aEncoding,
                                                          nsACString& aTokenId) {
  NS_ENSURE_STATE(mContextManager);
  nsCOMPtr<nsIWebserverContext> context;
  mContextManager->GetCurrentContext(getter_AddRefs(context));
  NS_ENSURE_TRUE(context != nullptr, NS_ERROR_FILE_ACCESS_DENIED);

  // Built before the lock is taken, so decoding the digest does not hold up other requests.
  auto token = std::make_unique<nsWebserverUniqueToken>(
      vemto::clock::NowMicroseconds(), aPath, aDigest, aAlgorithm, aEncoding, context.forget());
  const size_t cost = token->Cost();
  NS_ENSURE_TRUE(cost <= kTokenBytes, NS_ERROR_ILLEGAL_VALUE);
  std::vector<std::unique_ptr<nsWebserverUniqueToken>> gone;  // released once the lock is free
  std::lock_guard<std::mutex> guard(mTokenLock);
  // Whichever limit is reached first decides: 1 MiB over 1024 tokens is 1024 bytes each, so tokens
  // costing more than that on average meet the byte limit first. The loop ends at the latest with
  // an empty table, because the cost was checked against the whole budget above; min_element
  // therefore always has an entry to return.
  while (mTokens.size() >= kTokenLimit || mBytes + cost > kTokenBytes) {
    auto oldest =
        std::min_element(mTokens.begin(), mTokens.end(), [](const auto& aLeft, const auto& aRight) {
          return aLeft.second->Created() < aRight.second->Created();
        });
    gone.push_back(Take(oldest));
  }
  nsAutoCString id;
  // The identifier is appended to, so after a collision the next round yields a longer one instead
  // of replacing the first.
  do {
    nsresult rv = vemto::webserver::AppendLoggedRandomId(id);
    NS_ENSURE_SUCCESS(rv, rv);
  } while (mTokens.count(Key(id)));
  mTokens.emplace(Key(id), std::move(token));
  // Uses the cost saved earlier, because token is null once it has been moved into the table.
  mBytes += cost;
  aTokenId = id;
  // The result is not passed on: the token is already stored, and CheckToken tests its age without
  // relying on the timer.
  ArmTimerIfNeeded();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUniqueTokensManager::CheckToken(const nsACString& aTokenId,
                                                         const nsACString& aPath,
                                                         const nsACString& aSecret,
                                                         nsIWebserverContext** aContext) {
  NS_ENSURE_ARG_POINTER(aContext);
  *aContext = nullptr;
  std::unique_ptr<nsWebserverUniqueToken> token;
  {
    // Used up by being presented, whatever the check below decides, so a
    // secret cannot be guessed over several tries.
    std::lock_guard<std::mutex> guard(mTokenLock);
    auto entry = mTokens.find(Key(aTokenId));
    if (entry == mTokens.end()) return NS_ERROR_FILE_NOT_FOUND;
    token = Take(entry);
  }
  // A token past its time-out is refused even when the sweep has not run yet.
  const int64_t now = vemto::clock::NowMicroseconds();
  // The comparison is strict: with 30 seconds, a token created at 5000000 is still accepted at
  // 35000000 and refused from 35000001. Unknown, expired and mismatched tokens all give the same
  // error, so the caller cannot tell which it was.
  if (vemto::webserver::ExpiryMicros(token->Created(), Timeout()) < now)
    return NS_ERROR_FILE_NOT_FOUND;
  if (!token->IsValid(aPath, aSecret)) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<nsIWebserverContext> context = token->TakeContext();
  context.forget(aContext);
  return NS_OK;
}

std::unique_ptr<nsWebserverUniqueToken> nsWebserverUniqueTokensManager::Take(
    std::unordered_map<std::string, std::unique_ptr<nsWebserverUniqueToken>>::iterator aEntry) {
  // The record is moved out before the erase, which would otherwise destroy it, and its cost is
  // then read from the moved record. The min keeps the unsigned count from wrapping below zero.
  std::unique_ptr<nsWebserverUniqueToken> token = std::move(aEntry->second);
  mTokens.erase(aEntry);
  mBytes -= std::min(mBytes, token->Cost());
  return token;
}

nsresult nsWebserverUniqueTokensManager::ArmTimerIfNeeded() {
  // A timer already armed is left alone when a token is added, as it was set for an older one. If
  // that older token is gone by then, the sweep finds nothing due and arms again for the rest.
  if (mTimerArmed || mTokens.empty()) return NS_OK;
  return AskTimer();
}

nsresult nsWebserverUniqueTokensManager::AskTimer() {
  if (mTokens.empty()) return NS_OK;
  int64_t oldest = INT64_MAX;
  for (const auto& [id, token] : mTokens) oldest = std::min(oldest, token->Created());
  const uint32_t delay =
      vemto::webserver::SweepDelayMs(oldest, Timeout(), vemto::clock::NowMicroseconds());
  nsresult rv = mTimer->InitWithCallback(this, delay, nsITimer::TYPE_ONE_SHOT);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after the timer accepted the request, so a failure leaves the flag false and the next
  // CreateToken tries again.
  mTimerArmed = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUniqueTokensManager::Notify(nsITimer*) {
  const int64_t now = vemto::clock::NowMicroseconds();
  const uint16_t timeout = Timeout();
  // Records hold user contexts; they are destroyed once the lock is free.
  std::vector<std::unique_ptr<nsWebserverUniqueToken>> expired;
  std::lock_guard<std::mutex> guard(mTokenLock);
  // The timer is one-shot and has now fired; without this reset ArmTimerIfNeeded below would
  // return early and the remaining tokens would get no further sweep.
  mTimerArmed = false;
  for (auto entry = mTokens.begin(); entry != mTokens.end();) {
    if (vemto::webserver::ExpiryMicros(entry->second->Created(), timeout) < now) {
      // The iterator steps on before Take erases the old position; erasing from an unordered_map
      // leaves iterators to other entries valid.
      expired.push_back(Take(entry++));
    } else {
      ++entry;
    }
  }
  return ArmTimerIfNeeded();
}

NS_IMETHODIMP nsWebserverUniqueTokensManager::Observe(nsISupports*, const char* aTopic,
                                                      const char16_t* aData) {
  if (!aTopic || std::strcmp(aTopic, kPrefChangedTopic) != 0 || !aData) return NS_OK;
  if (!nsDependentString(aData).EqualsASCII(kTimeoutPref, sizeof kTimeoutPref - 1)) return NS_OK;
  std::lock_guard<std::mutex> guard(mTokenLock);
  // Clearing the flag makes the call below work out the delay again with the new time-out, and
  // initialising the timer again replaces its earlier setting. With an empty table nothing is
  // armed, and a late firing of the old setting finds nothing to remove.
  mTimerArmed = false;
  ArmTimerIfNeeded();
  return NS_OK;
}

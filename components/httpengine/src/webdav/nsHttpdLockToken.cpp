/*
 * Holds the state of one WebDAV lock and writes it out as a D:activelock element. The description
 * is taken over when the lock is made and read by the getters, while the expiry lives on in an
 * atomic of its own, so the time left is worked out against the clock at each call. For a
 * transactional lock the token text is also the name of its storage transaction, and the
 * destructor removes the transaction under that name. The XML part builds its elements through
 * small helpers and stops at the first failure.
 */
#include "webdav/nsHttpdLockToken.h"

#include <limits>

#include "Log4Sequence.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsReadableUtils.h"
#include "vemto/Clock.h"
#include "vemto/XmlUtils.h"

using vemto::httpengine::LockDescription;
using vemto::httpengine::LockScope;

NS_IMPL_ISUPPORTS(nsHttpdLockToken, nsIHttpdLockToken)

nsHttpdLockToken::nsHttpdLockToken(LockDescription aDescription, const nsACString& aToken,
                                   const nsAString& aCreator,
                                   nsIWebserverIOTransactionManager* aTransactions)
    : mDescription(std::move(aDescription)),
      mToken(aToken),
      mCreator(aCreator),
      mExpiry(mDescription.expiry),
      mTransactions(aTransactions) {
  // Without a key of its own a lock is filed under its decoded path, so Key() is empty only when
  // both are.
  if (mDescription.key.IsEmpty()) mDescription.key = mDescription.decodedPath;
}

// A transaction that nobody committed goes with the last reference to its
// lock, staged changes and all.
nsHttpdLockToken::~nsHttpdLockToken() {
  // A write lock names no transaction, and without a manager there is nothing to remove it from.
  // The result is dropped because a destructor cannot report it.
  if (mDescription.transactional && mTransactions) (void)mTransactions->RemoveTransaction(mToken);
}

// Exchanges count for count - 1 in a loop, since several threads may change it at once: a failed
// exchange reloads count and the test for 0 runs again. A plain decrement at 0 would wrap to
// 4294967295 and make an unused lock look held.
uint32_t nsHttpdLockToken::LowerUseCount() {
  uint32_t count = mUseCount.load();
  while (count > 0 && !mUseCount.compare_exchange_weak(count, count - 1)) {
  }
  // After a successful exchange count still has the value from before it, so 1 gives 0 here.
  return count > 0 ? count - 1 : 0;
}

uint32_t nsHttpdLockToken::SecondsLeft(int64_t aExpiry, int64_t aNow) {
  // Differences beyond the 64-bit range cannot occur on a sane clock, but a
  // wrap would turn an expired lock into an eternal one.
  if (aExpiry <= aNow) return 0;
  // Subtracting as unsigned keeps a difference too large for int64_t defined; the test above has
  // made sure it is positive.
  const uint64_t rest = static_cast<uint64_t>(aExpiry) - static_cast<uint64_t>(aNow);
  // 1500000 microseconds give 1 + 1 = 2 seconds and 2000000 give 2, so a lock that still lives
  // never shows 0.
  const uint64_t seconds = rest / 1000000 + (rest % 1000000 ? 1 : 0);
  return seconds > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(seconds);
}

NS_IMETHODIMP nsHttpdLockToken::GetScope(uint16_t* aScope) {
  NS_ENSURE_ARG_POINTER(aScope);
  *aScope = static_cast<uint16_t>(mDescription.scope);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockToken::GetDepth(uint32_t* aDepth) {
  NS_ENSURE_ARG_POINTER(aDepth);
  *aDepth = mDescription.depth;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockToken::GetOwner(nsAString& aOwner) {
  aOwner = mDescription.owner;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockToken::GetTimeout(uint32_t* aSeconds) {
  NS_ENSURE_ARG_POINTER(aSeconds);
  *aSeconds = SecondsLeft(Expiry(), vemto::clock::NowMicroseconds());
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockToken::GetToken(nsACString& aToken) {
  aToken = mToken;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLockToken::GetPath(nsACString& aPath) {
  aPath = mDescription.path;
  return NS_OK;
}

namespace {

constexpr char16_t kDavNamespace[] = u"DAV:";

// The names passed in carry their "D:" prefix themselves; this adds the namespace. Callers that
// put nothing below the element leave aElement out.
nsresult AddElement(nsIDOMDocument* aDoc, nsIDOMNode* aParent, const nsAString& aName,
                    nsIDOMElement** aElement = nullptr) {
  return CreateAndAddElementNS(aDoc, aParent, nsDependentString(kDavNamespace), aName, aElement);
}

nsresult AddTextElement(nsIDOMDocument* aDoc, nsIDOMNode* aParent, const nsAString& aName,
                        const nsAString& aText) {
  nsCOMPtr<nsIDOMElement> element;
  nsresult rv = AddElement(aDoc, aParent, aName, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  return AddTextToNode(aDoc, element, aText);
}

// An element holding a D:href with the text.
nsresult AddHrefElement(nsIDOMDocument* aDoc, nsIDOMNode* aParent, const nsAString& aName,
                        const nsAString& aText) {
  nsCOMPtr<nsIDOMElement> element;
  nsresult rv = AddElement(aDoc, aParent, aName, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  return AddTextElement(aDoc, element, u"D:href"_ns, aText);
}

}  // namespace

// A failure part-way leaves the elements added so far under aParent.
NS_IMETHODIMP nsHttpdLockToken::AddToLockDiscovery(nsIDOMDocument* aDoc, nsIDOMElement* aParent) {
  NS_ENSURE_ARG_POINTER(aDoc);
  NS_ENSURE_ARG_POINTER(aParent);
  nsCOMPtr<nsIDOMElement> active;
  nsresult rv = AddElement(aDoc, aParent, u"D:activelock"_ns, getter_AddRefs(active));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIDOMElement> type;
  rv = AddElement(aDoc, active, u"D:locktype"_ns, getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  // Transactional is tested first because committable is true by default for write locks too.
  const char16_t* typeName = !mDescription.transactional ? u"D:write"
                             : mDescription.committable  ? u"D:transaction"
                                                         : u"D:upload";
  rv = AddElement(aDoc, type, nsDependentString(typeName));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIDOMElement> scope;
  rv = AddElement(aDoc, active, u"D:lockscope"_ns, getter_AddRefs(scope));
  NS_ENSURE_SUCCESS(rv, rv);
  const char16_t* scopeName = mDescription.scope == LockScope::Shared      ? u"D:shared"
                              : mDescription.scope == LockScope::Exclusive ? u"D:exclusive"
                                                                           : u"D:local";
  rv = AddElement(aDoc, scope, nsDependentString(scopeName));
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoString depth;
  // The infinite depth is 0xFFFFFFFF and would otherwise be written as 4294967295.
  if (mDescription.depth == vemto::httpengine::kInfiniteLockDepth) {
    depth.AssignLiteral(u"infinity");
  } else {
    depth.AppendInt(mDescription.depth);
  }
  rv = AddTextElement(aDoc, active, u"D:depth"_ns, depth);
  NS_ENSURE_SUCCESS(rv, rv);

  rv = AddHrefElement(aDoc, active, u"D:owner"_ns, mDescription.owner);
  NS_ENSURE_SUCCESS(rv, rv);

  // The time left now, not the time first granted: a lock made for 60 seconds shows Second-40
  // after 20 of them.
  uint32_t seconds = 0;
  (void)GetTimeout(&seconds);
  nsAutoString timeout(u"Second-"_ns);
  timeout.AppendInt(seconds);
  rv = AddTextElement(aDoc, active, u"D:timeout"_ns, timeout);
  NS_ENSURE_SUCCESS(rv, rv);

  return AddHrefElement(aDoc, active, u"D:locktoken"_ns, NS_ConvertASCIItoUTF16(mToken));
}

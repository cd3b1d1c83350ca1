#include "auth/nsHttpdDigestAuthenticator.h"

#include <cstdint>
#include <optional>

#include "Log4Sequence.h"
#include "auth/nsHttpdDigestData.h"
#include "dispatch/RootRedirect.h"
#include "files/HeaderText.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverSession.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"

NS_IMPL_ISUPPORTS(nsHttpdDigestAuthenticator, nsIHttpdAuthenticator)

using vemto::httpengine::AppendQuotedString;
using vemto::httpengine::DigestParams;
using vemto::httpengine::SpentNonces;
using vemto::httpengine::View;

namespace {

constexpr nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
constexpr nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
constexpr nsCID kCryptoCID = NS_WEBSERVERCRYPTO_CID;
constexpr char16_t kDigestProperty[] = u"digestData";

// Holds a session's lock for a scope; nothing for a null session.
class SessionLock {
 public:
  explicit SessionLock(nsIWebserverSession* aSession) : mSession(aSession) {
    if (mSession) mSession->Lock();
  }
  ~SessionLock() {
    if (mSession) mSession->Unlock();
  }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  nsCOMPtr<nsIWebserverSession> mSession;
};

already_AddRefed<nsHttpdDigestData> DigestDataOf(nsIWebserverSession* aSession) {
  nsCOMPtr<nsISupports> value;
  if (NS_FAILED(aSession->GetPropertyAsInterface(nsDependentString(kDigestProperty),
                                                 NS_GET_IID(nsISupports), getter_AddRefs(value))))
    return nullptr;
  RefPtr<nsHttpdDigestData> digest;
  value->QueryInterface(NS_GET_IID(nsHttpdDigestData), getter_AddRefs(digest));
  return digest.forget();
}

// The uri parameter without a leading scheme and authority.
nsDependentCSubstring UriPath(const nsACString& aUri) {
  const int32_t query = aUri.FindChar('?');
  const int32_t scheme = aUri.Find("://");
  if (scheme == kNotFound || (query != kNotFound && scheme > query)) return Substring(aUri, 0);
  const uint32_t authority = uint32_t(scheme) + 3;
  if (authority >= aUri.Length() || aUri.CharAt(authority) == '/') return Substring(aUri, 0);
  const int32_t path = aUri.FindChar('/', int32_t(authority));
  if (path == kNotFound) return Substring(aUri, 0);
  return Substring(aUri, uint32_t(path));
}

// A nonce count: one to eight hexadecimal digits.
std::optional<uint64_t> ReadNonceCount(const nsACString& aText) {
  if (aText.Length() > 8) return std::nullopt;
  return vemto::httpengine::ReadHexNumber(View(aText));
}

bool IsRotatingClient(const nsACString& aUserAgent) {
  return StringBeginsWith(aUserAgent, "BitKinex"_ns) || StringBeginsWith(aUserAgent, "davfs"_ns) ||
         StringBeginsWith(aUserAgent, "UCI DAV Explorer"_ns);
}

}  // namespace

nsresult nsHttpdDigestAuthenticator::Init() {
  nsresult rv = NS_OK;
  mSessionManager = do_GetService(kSessionManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mContextManager = do_GetService(kContextManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mCrypto = do_GetService(kCryptoCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return mNonceKey.Init();
}

NS_IMETHODIMP nsHttpdDigestAuthenticator::GetSessionId(nsIHttpdHeader* aHeader,
                                                       nsACString& aSessionId) {
  NS_ENSURE_ARG_POINTER(aHeader);
  nsAutoCString authorization;
  nsresult rv = aHeader->GetHeader("authorization"_ns, authorization);
  NS_ENSURE_SUCCESS(rv, rv);
  if (vemto::httpengine::IsDigestValue(authorization))
    aSessionId = vemto::httpengine::ParseDigestParams(authorization).nonce;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdDigestAuthenticator::Authenticate(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsAutoCString authorization;
  nsresult rv = aData->mHeader->GetHeader("authorization"_ns, authorization);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!vemto::httpengine::IsDigestValue(authorization)) {
    SessionLock lock(aData->mSession);
    return Challenge(aData, false);
  }
  const DigestParams params = vemto::httpengine::ParseDigestParams(authorization);
  if (!aData->mSession) return AuthenticateWithoutSession(aData, params);
  // The session's lock is held from here to the end, challenges included:
  // another request of the same session never sees its Digest state half
  // changed.
  nsCOMPtr<nsIWebserverSession> session = aData->mSession;
  SessionLock lock(session);
  return AuthenticateLocked(aData, params);
}

int64_t nsHttpdDigestAuthenticator::NonceLifetimeMicros() {
  uint16_t seconds = 0;
  if (NS_FAILED(mSessionManager->GetSessionTimeout(&seconds))) return 0;
  return int64_t(seconds) * 1000000;
}

nsresult nsHttpdDigestAuthenticator::AuthenticateWithoutSession(nsIHttpdMethodProviderData* aData,
                                                                const DigestParams& aParams) {
  const std::optional<int64_t> issued = mNonceKey.IssuedAt(aParams.nonce);
  if (!issued) return Challenge(aData, false);
  RefPtr<nsHttpdDigestData> digest = new nsHttpdDigestData();
  nsresult rv = DescribeChallenge(aData, aParams.nonce, digest);
  NS_ENSURE_SUCCESS(rv, rv);
  bool matches = false, stale = false;
  rv = CheckParams(aData, aParams, digest, &matches, &stale);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!matches) return Challenge(aData, false);
  nsCOMPtr<nsIWebserverContext> context;
  rv = CheckCredentials(aData, aParams, digest, getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!context) return Challenge(aData, false);

  // Right credentials on an old nonce, or on one a session was already
  // named after (a replay once that session moved on or ended): the client
  // takes a fresh nonce.
  const int64_t now = vemto::clock::NowMicroseconds();
  const int64_t expires = *issued + NonceLifetimeMicros();
  if (stale || expires < now) return Challenge(aData, false, true);
  const SpentNonces::Spending spending = mSpentNonces.Spend(aParams.nonce, expires, now);
  // A nonce that cannot be recorded could be replayed: no session is made
  // on it until the record has room again.
  if (spending == SpentNonces::Spending::Full) return NS_ERROR_RESOURCES_SPENT;
  if (spending == SpentNonces::Spending::AlreadySpent) {
    // A request beside this one may have made the session a moment ago.
    nsCOMPtr<nsIWebserverSession> session;
    if (NS_FAILED(mSessionManager->GetSession(aParams.nonce, getter_AddRefs(session))))
      return Challenge(aData, false, true);
    aData->mSession = session;
    aData->mSessionId = aParams.nonce;
    SessionLock lock(session);
    return AuthenticateLocked(aData, aParams);
  }

  aData->mSessionId = aParams.nonce;
  rv = mSessionManager->CreateSession(aData->mSessionId, getter_AddRefs(aData->mSession));
  NS_ENSURE_SUCCESS(rv, rv);
  SessionLock lock(aData->mSession);
  rv = aData->mSession->SetPropertyAsInterface(nsDependentString(kDigestProperty), digest);
  NS_ENSURE_SUCCESS(rv, rv);
  return Admit(aData, digest, context);
}

nsresult nsHttpdDigestAuthenticator::AuthenticateLocked(nsIHttpdMethodProviderData* aData,
                                                        const DigestParams& aParams) {
  // A header that names another session than the one the request came with
  // (a captured header replayed on the attacker's cookie session, say)
  // proves nothing about this one.
  if (!aParams.nonce.Equals(aData->mSessionId)) return Challenge(aData, false);
  RefPtr<nsHttpdDigestData> digest = DigestDataOf(aData->mSession);
  if (!digest) return Challenge(aData, true);
  bool matches = false, stale = false;
  nsresult rv = CheckParams(aData, aParams, digest, &matches, &stale);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!matches) return Challenge(aData, true);
  nsCOMPtr<nsIWebserverContext> context;
  rv = CheckCredentials(aData, aParams, digest, getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!context) return Challenge(aData, true);
  // Right credentials on the session's nonce: from now on a captured
  // request could carry them, so the nonce may never make another session.
  rv = RecordProven(aParams.nonce);
  NS_ENSURE_SUCCESS(rv, rv);
  if (stale) return Challenge(aData, false);
  return Admit(aData, digest, context);
}

nsresult nsHttpdDigestAuthenticator::RecordProven(const nsACString& aNonce) {
  const std::optional<int64_t> issued = mNonceKey.IssuedAt(aNonce);
  const int64_t now = vemto::clock::NowMicroseconds();
  // A nonce past its life makes no session whatever the record says.
  if (!issued || *issued + NonceLifetimeMicros() < now) return NS_OK;
  return mSpentNonces.Spend(aNonce, *issued + NonceLifetimeMicros(), now) ==
                 SpentNonces::Spending::Full
             ? NS_ERROR_RESOURCES_SPENT
             : NS_OK;
}

nsresult nsHttpdDigestAuthenticator::CheckCredentials(nsIHttpdMethodProviderData* aData,
                                                      const DigestParams& aParams,
                                                      nsHttpdDigestData* aDigest,
                                                      nsIWebserverContext** aContext) {
  *aContext = nullptr;
  // The method of the request line: the one the client hashed, whatever
  // "x-http-method-override" asks for.
  nsAutoCString method, path;
  nsresult rv = aData->mHeader->GetRequestLineMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mHeader->GetCPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString user;
  nsCOMPtr<nsIWebserverContext> context;
  if (NS_FAILED(mCrypto->ConvertToUnicode(aParams.username, user)) ||
      NS_FAILED(mContextManager->GetContext(user, path, getter_AddRefs(context))) || !context)
    return NS_OK;
  bool valid = false;
  rv = context->DigestAuthenticate(aParams.username, aDigest->mAlgorithm, aParams.realm,
                                   aParams.nonce, aParams.qop, aParams.cnonce, aParams.nc, method,
                                   aParams.uri, aParams.response, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  if (valid) context.forget(aContext);
  return NS_OK;
}

nsresult nsHttpdDigestAuthenticator::Admit(nsIHttpdMethodProviderData* aData,
                                           nsHttpdDigestData* aDigest,
                                           nsIWebserverContext* aContext) {
  nsAutoCString userAgent;
  aData->mHeader->GetHeader("user-agent"_ns, userAgent);
  // A client left on its nonce when no new one can be made still gets in.
  if (IsRotatingClient(userAgent)) (void)RotateNonce(aData, aDigest);
  nsAutoCString info("nextnonce=\""_ns);
  info.Append(aData->mSessionId);
  info.Append('"');
  nsresult rv = aData->mResponse->SetHeader("Authentication-Info"_ns, info);
  NS_ENSURE_SUCCESS(rv, rv);
  aData->mUserContext = aContext;
  return NS_OK;
}

nsresult nsHttpdDigestAuthenticator::CheckParams(nsIHttpdMethodProviderData* aData,
                                                 const DigestParams& aParams,
                                                 nsHttpdDigestData* aDigest, bool* aMatches,
                                                 bool* aStale) {
  *aMatches = false;
  *aStale = false;
  const nsCString& algorithm = aParams.algorithm.IsEmpty() ? "MD5"_ns : aParams.algorithm;
  if (!algorithm.Equals(aDigest->mAlgorithm) || !aParams.realm.Equals(aDigest->mRealm) ||
      !aParams.opaque.Equals(aDigest->mOpaque))
    return NS_OK;
  nsAutoCString path, query;
  bool hasQuery = false;
  nsresult rv = aData->mHeader->GetCPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mHeader->GetCQuery(query);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mHeader->HasQuery(&hasQuery);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString target(path);
  if (hasQuery) {
    target.Append('?');
    target.Append(query);
  }
  if (!UriPath(aParams.uri).Equals(target) || !aParams.qop.Equals(aDigest->mQop)) return NS_OK;
  *aMatches = true;
  if (!aParams.qop.IsEmpty()) {
    const std::optional<uint64_t> count = ReadNonceCount(aParams.nc);
    *aStale = !count || !aDigest->UseNonceCount(*count);
  }
  return NS_OK;
}

nsresult nsHttpdDigestAuthenticator::MoveToNewNonce(nsIWebserverSession* aSession,
                                                    nsACString& aNonce) {
  const int64_t now = vemto::clock::NowMicroseconds();
  nsAutoCString next;
  nsresult rv = mNonceKey.Mint(now, next);
  NS_ENSURE_SUCCESS(rv, rv);
  // Not recorded as spent yet: that waits for right credentials on it
  // (AuthenticateLocked), so that a client that proves nothing, challenged
  // over and over, takes no room in the record.
  rv = mSessionManager->RenameSession(aSession, next);
  NS_ENSURE_SUCCESS(rv, rv);
  aNonce = next;
  return NS_OK;
}

nsresult nsHttpdDigestAuthenticator::RotateNonce(nsIHttpdMethodProviderData* aData,
                                                 nsHttpdDigestData* aDigest) {
  nsAutoCString next;
  nsresult rv = MoveToNewNonce(aData->mSession, next);
  if (NS_FAILED(rv)) return rv;
  aData->mSessionId = next;
  aDigest->ForgetCounts();
  return NS_OK;
}

nsresult nsHttpdDigestAuthenticator::DescribeChallenge(nsIHttpdMethodProviderData* aData,
                                                       const nsACString& aNonce,
                                                       nsHttpdDigestData* aDigest) {
  aDigest->Reset();
  nsresult rv = mNonceKey.OpaqueOf(aNonce, aDigest->mOpaque);
  NS_ENSURE_SUCCESS(rv, rv);
  aDigest->mAlgorithm.AssignLiteral("MD5");
  aDigest->mQop.AssignLiteral("auth");
  aDigest->mRealm = aData->mRealm;
  return NS_OK;
}

nsresult nsHttpdDigestAuthenticator::Challenge(nsIHttpdMethodProviderData* aData,
                                               bool aRemoveSession, bool aStale) {
  // The challenge's domain repeats the "host" header: only host syntax may
  // (a client without one, of HTTP/1.0, still gets its challenge).
  nsAutoCString host;
  nsresult rv = aData->mHeader->GetHeader("host"_ns, host);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!host.IsEmpty() && !vemto::httpengine::IsRedirectableHost(host))
    return aData->mResponse->SetStatus(400);

  if (aRemoveSession && aData->mSession) {
    rv = mSessionManager->RemoveSession(aData->mSession);
    NS_ENSURE_SUCCESS(rv, rv);
    aData->mSession = nullptr;
  }
  aData->mSessionId.Truncate();
  RefPtr<nsHttpdDigestData> digest;
  bool stale = aStale;
  if (aData->mSession) {
    // A session that lives on (a used count, a cookie session without
    // Digest state) moves to the new nonce and keeps what it holds.
    stale = true;
    rv = MoveToNewNonce(aData->mSession, aData->mSessionId);
    NS_ENSURE_SUCCESS(rv, rv);
    digest = DigestDataOf(aData->mSession);
    if (!digest) {
      digest = new nsHttpdDigestData();
      rv = aData->mSession->SetPropertyAsInterface(nsDependentString(kDigestProperty), digest);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    // Nothing is kept for a client that has not proved anything yet.
    rv = mNonceKey.Mint(vemto::clock::NowMicroseconds(), aData->mSessionId);
    NS_ENSURE_SUCCESS(rv, rv);
    digest = new nsHttpdDigestData();
  }
  rv = DescribeChallenge(aData, aData->mSessionId, digest);
  NS_ENSURE_SUCCESS(rv, rv);

  // The realm and the domain come from preferences: written as quoted
  // strings, a '"' or '\\' of theirs cannot end the value early.
  nsAutoCString domain(aData->mSecure ? "https://"_ns : "http://"_ns);
  domain.Append(host);
  domain.Append(aData->mAuthDomain);
  if (aData->mAuthDomain.IsEmpty() || aData->mAuthDomain.Last() != '/') domain.Append('/');
  nsAutoCString challenge("Digest realm="_ns);
  AppendQuotedString(challenge, View(digest->mRealm));
  challenge.Append(",algorithm="_ns);
  challenge.Append(digest->mAlgorithm);
  challenge.Append(",domain="_ns);
  AppendQuotedString(challenge, View(domain));
  challenge.Append(",nonce=\""_ns);
  challenge.Append(aData->mSessionId);
  challenge.Append("\",opaque=\""_ns);
  challenge.Append(digest->mOpaque);
  challenge.Append("\",qop=\""_ns);
  challenge.Append(digest->mQop);
  challenge.Append(stale ? "\",stale=true"_ns : "\",stale=false"_ns);
  aData->mResponse->SetHeader("WWW-Authenticate"_ns, challenge);
  return NS_OK;
}

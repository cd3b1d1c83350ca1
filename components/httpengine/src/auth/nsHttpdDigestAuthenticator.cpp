#include "auth/nsHttpdDigestAuthenticator.h"

#include <cstdlib>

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

NS_IMPL_ISUPPORTS(nsHttpdDigestAuthenticator, nsIHttpdAuthenticator)

using vemto::httpengine::AppendQuotedString;
using vemto::httpengine::DigestParams;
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
  return NS_OK;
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
  // The session's lock is held from here to the end, challenges included:
  // another request of the same session never sees its Digest state half
  // changed.
  nsCOMPtr<nsIWebserverSession> session = aData->mSession;
  SessionLock lock(session);
  if (!vemto::httpengine::IsDigestValue(authorization) || !aData->mSession)
    return Challenge(aData, false);
  return AuthenticateLocked(aData, vemto::httpengine::ParseDigestParams(authorization));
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

  // The method of the request line: the one the client hashed, whatever
  // "x-http-method-override" asks for.
  nsAutoCString method, path;
  rv = aData->mHeader->GetRequestLineMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mHeader->GetCPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString user;
  nsCOMPtr<nsIWebserverContext> context;
  if (NS_FAILED(mCrypto->ConvertToUnicode(aParams.username, user)) ||
      NS_FAILED(mContextManager->GetContext(user, path, getter_AddRefs(context))) || !context)
    return Challenge(aData, true);
  bool valid = false;
  rv = context->DigestAuthenticate(aParams.username, digest->mAlgorithm, aParams.realm,
                                   aParams.nonce, aParams.qop, aParams.cnonce, aParams.nc, method,
                                   aParams.uri, aParams.response, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!valid) return Challenge(aData, true);
  if (stale) return Challenge(aData, false);

  nsAutoCString userAgent;
  aData->mHeader->GetHeader("user-agent"_ns, userAgent);
  if (IsRotatingClient(userAgent)) RotateNonce(aData, digest);
  nsAutoCString info("nextnonce=\""_ns);
  info.Append(aData->mSessionId);
  info.Append('"');
  rv = aData->mResponse->SetHeader("Authentication-Info"_ns, info);
  NS_ENSURE_SUCCESS(rv, rv);
  aData->mUserContext = context;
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
    char* end = nullptr;
    const unsigned long count = strtoul(aParams.nc.get(), &end, 16);
    const bool read = !aParams.nc.IsEmpty() && end && *end == '\0' && count <= UINT32_MAX;
    *aStale = !read || !aDigest->UseNonceCount(uint32_t(count));
  }
  return NS_OK;
}

void nsHttpdDigestAuthenticator::RotateNonce(nsIHttpdMethodProviderData* aData,
                                             nsHttpdDigestData* aDigest) {
  nsAutoCString next;
  if (NS_FAILED(mSessionManager->GenerateId(next)) ||
      NS_FAILED(mSessionManager->RenameSession(aData->mSession, next)))
    return;
  aData->mSessionId = next;
  aDigest->ForgetCounts();
}

nsresult nsHttpdDigestAuthenticator::Challenge(nsIHttpdMethodProviderData* aData,
                                               bool aRemoveSession) {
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
  rv = mSessionManager->GenerateId(aData->mSessionId);
  NS_ENSURE_SUCCESS(rv, rv);

  RefPtr<nsHttpdDigestData> digest;
  const bool stale = aData->mSession != nullptr;
  if (stale) {
    rv = mSessionManager->RenameSession(aData->mSession, aData->mSessionId);
    NS_ENSURE_SUCCESS(rv, rv);
    digest = DigestDataOf(aData->mSession);
  } else {
    rv = mSessionManager->CreateSession(aData->mSessionId, getter_AddRefs(aData->mSession));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (digest) {
    digest->Reset();
  } else {
    // A new session, or one (found by its cookie) that never had a Digest
    // challenge: it gets its Digest state now.
    digest = new nsHttpdDigestData();
    rv = aData->mSession->SetPropertyAsInterface(nsDependentString(kDigestProperty), digest);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mSessionManager->GenerateId(digest->mOpaque);
  NS_ENSURE_SUCCESS(rv, rv);
  digest->mAlgorithm.AssignLiteral("MD5");
  digest->mQop.AssignLiteral("auth");
  digest->mRealm = aData->mRealm;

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

// Digest authentication (MD5, qop "auth", nonce counts). A challenge keeps
// nothing: its nonce checks itself (auth/DigestNonce.h). Once a client's
// credentials are right, a server session is made with the nonce as its id,
// and the session keeps the Digest state of its client as "digestData".
// Every read and change of that state is made under the session's lock, so
// requests of one session on several worker threads see it whole.
#ifndef HTTPENGINE_AUTH_NSHTTPDDIGESTAUTHENTICATOR_H
#define HTTPENGINE_AUTH_NSHTTPDDIGESTAUTHENTICATOR_H

#include "auth/DigestNonce.h"
#include "auth/DigestParams.h"
#include "auth/SpentNonces.h"
#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverCrypto.h"
#include "nsIWebserverSessionManager.h"

class nsHttpdDigestData;
class nsIWebserverContext;
class nsIWebserverSession;

class nsHttpdDigestAuthenticator final : public nsIHttpdAuthenticator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDAUTHENTICATOR

  nsresult Init();

  // How many nonces right credentials came on are remembered at most
  // (they are forgotten once too old to be taken, never sooner).
  static constexpr size_t kSpentNonceLimit = 4096;

 private:
  ~nsHttpdDigestAuthenticator() = default;

  // A Digest header whose nonce names no session: when the nonce is one of
  // ours, still fresh, never spent, and the credentials are right, the
  // session is made now.
  nsresult AuthenticateWithoutSession(nsIHttpdMethodProviderData* data,
                                      const vemto::httpengine::DigestParams& params);
  // The user context when the credentials are right for this request.
  nsresult CheckCredentials(nsIHttpdMethodProviderData* data,
                            const vemto::httpengine::DigestParams& params,
                            nsHttpdDigestData* digest, nsIWebserverContext** context);
  // Lets the request in as `context`, its session and Digest state set.
  nsresult Admit(nsIHttpdMethodProviderData* data, nsHttpdDigestData* digest,
                 nsIWebserverContext* context);
  // Fills `digest` with the parameters of the challenge of `nonce`.
  nsresult DescribeChallenge(nsIHttpdMethodProviderData* data, const nsACString& nonce,
                             nsHttpdDigestData* digest);
  // How long a nonce may make a session: the session time-out, so that a
  // session that expires always outlives its nonce.
  int64_t NonceLifetimeMicros();

  // With the record's session locked (when it has one): checks the
  // credentials and sets the record's user context, or challenges.
  nsresult AuthenticateLocked(nsIHttpdMethodProviderData* data,
                              const vemto::httpengine::DigestParams& params);
  // Whether the parameters belong to the current challenge of `digest` and
  // to this request; *stale when only the nonce count was used before.
  nsresult CheckParams(nsIHttpdMethodProviderData* data,
                       const vemto::httpengine::DigestParams& params, nsHttpdDigestData* digest,
                       bool* matches, bool* stale);
  // A new challenge, with the record's session (if any) locked by the
  // caller: the session moves to a new nonce (stale=true) or, when it is
  // to be removed or there is none, nothing is kept (stale as asked).
  nsresult Challenge(nsIHttpdMethodProviderData* data, bool removeSession, bool stale = false);
  // Renames `session` to a new nonce, recorded as spent only once right
  // credentials come on it (RecordProven).
  nsresult MoveToNewNonce(nsIWebserverSession* session, nsACString& nonce);
  // The next nonce for clients that expect a new one on every request.
  nsresult RotateNonce(nsIHttpdMethodProviderData* data, nsHttpdDigestData* digest);
  // Records a session's nonce that right credentials came on as spent
  // until it expires; NS_ERROR_RESOURCES_SPENT when the record has no room
  // for it (the request is answered 503 and not let in).
  nsresult RecordProven(const nsACString& nonce);

  nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIWebserverCrypto> mCrypto;
  vemto::httpengine::DigestNonceKey mNonceKey;
  vemto::httpengine::SpentNonces mSpentNonces{kSpentNonceLimit};
};

#endif

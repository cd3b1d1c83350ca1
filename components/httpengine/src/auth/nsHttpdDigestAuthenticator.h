// Digest authentication (MD5, qop "auth", nonce counts). The nonce it hands
// out is the id of a server session, and the session keeps the Digest state
// of its client as "digestData". Every read and change of that state is made
// under the session's lock, so requests of one session on several worker
// threads see it whole.
#ifndef HTTPENGINE_AUTH_NSHTTPDDIGESTAUTHENTICATOR_H
#define HTTPENGINE_AUTH_NSHTTPDDIGESTAUTHENTICATOR_H

#include "auth/DigestParams.h"
#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverCrypto.h"
#include "nsIWebserverSessionManager.h"

class nsHttpdDigestData;
class nsIWebserverContext;

class nsHttpdDigestAuthenticator final : public nsIHttpdAuthenticator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDAUTHENTICATOR

  nsresult Init();

 private:
  ~nsHttpdDigestAuthenticator() = default;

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
  // to be removed or there is none, a new one begins (stale=false).
  nsresult Challenge(nsIHttpdMethodProviderData* data, bool removeSession);
  // The next nonce for clients that expect a new one on every request.
  void RotateNonce(nsIHttpdMethodProviderData* data, nsHttpdDigestData* digest);

  nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIWebserverCrypto> mCrypto;
};

#endif

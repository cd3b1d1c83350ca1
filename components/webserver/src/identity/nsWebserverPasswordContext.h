// The user context that knows the password: either the password itself, or
// its stored hash (Base64 of MD5 over "user:realm:password", the Digest
// HA1). It answers Basic authentication (CheckPassword) and Digest
// authentication as in RFC 2617, with MD5 and MD5-sess.
#ifndef NSWEBSERVERPASSWORDCONTEXT_H
#define NSWEBSERVERPASSWORDCONTEXT_H

#include "identity/nsWebserverContext.h"
#include "nsICryptoHash.h"
#include "nsIWebserverPasswordContext.h"

class nsWebserverPasswordContext final : public nsWebserverContext<nsIWebserverPasswordContext> {
 public:
  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aInstancePtr) override;
  NS_IMETHOD CheckPassword(const nsAString& aPassword, bool* aMatches) override;
  NS_IMETHOD CalculateDigest(const nsACString& aUsername, const nsACString& aAlgorithm,
                             const nsACString& aRealm, const nsACString& aNonce,
                             const nsACString& aQop, const nsACString& aCnonce,
                             const nsACString& aNc, const nsACString& aMethod,
                             const nsACString& aUri, nsACString& aResponse) override;
  NS_IMETHOD DigestAuthenticate(const nsACString& aUsername, const nsACString& aAlgorithm,
                                const nsACString& aRealm, const nsACString& aNonce,
                                const nsACString& aQop, const nsACString& aCnonce,
                                const nsACString& aNc, const nsACString& aMethod,
                                const nsACString& aUri, const nsACString& aResponse,
                                bool* aMatches) override;
  NS_DECL_NSIWEBSERVERPASSWORDCONTEXT

  nsWebserverPasswordContext() = default;

 private:
  ~nsWebserverPasswordContext() override;

  // The 16 bytes of HA1 for this context.
  nsresult ComputeHA1(nsICryptoHash* aHash, const nsACString& aUsername, const nsACString& aRealm,
                      nsACString& aHA1);

  nsString mPassword;
  nsCString mCryptedPassword;
  bool mCrypted = false;
};

#endif

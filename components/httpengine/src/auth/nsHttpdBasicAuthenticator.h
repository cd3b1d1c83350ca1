// Basic authentication: the user name and password that the client sends
// Base64-encoded in "authorization", checked against the server core's user
// context. Bad or missing credentials are never a failure: they get the
// challenge. Stateless apart from its two services, so one instance serves
// every listener and worker thread.
#ifndef HTTPENGINE_AUTH_NSHTTPDBASICAUTHENTICATOR_H
#define HTTPENGINE_AUTH_NSHTTPDBASICAUTHENTICATOR_H

#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverCrypto.h"
#include "nsString.h"

class nsHttpdBasicAuthenticator final : public nsIHttpdAuthenticator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDAUTHENTICATOR

  nsresult Init();

 private:
  ~nsHttpdBasicAuthenticator() = default;

  // Sets the record's user context when the credentials are the user's.
  nsresult CheckCredentials(nsIHttpdMethodProviderData* data, const nsACString& credentials);
  // A user name's or password's bytes as text: UTF-8, or else ISO-8859-1.
  void ReadCredentialText(const nsACString& bytes, nsAString& text);

  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIWebserverCrypto> mCrypto;
};

#endif

// The per-request record of one connection: the fields every receiver reads
// (nsIHttpdMethodProviderData), and the connection's settings and state that
// only the request loop uses. It owns the connection's parser and response.
#ifndef HTTPENGINE_RECORD_NSHTTPDMETHODPROVIDERDATA_H
#define HTTPENGINE_RECORD_NSHTTPDMETHODPROVIDERDATA_H

#include <cstdint>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsString.h"

class nsHttpdHeaderParser;
class nsHttpdResponse;

class nsHttpdMethodProviderData final : public nsIHttpdMethodProviderData {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // A record for a connection of `server`; `secure` when it is TLS.
  nsHttpdMethodProviderData(nsIWebserver* server, bool secure);

  // Before every request: what belonged to the last request goes (session,
  // user context, transaction, method provider, body, domain, the parser's
  // head, the response); the connection's settings and TLS fields stay.
  void Reset();

  // "Set-Cookie" for the record's session, with `path` as the cookie path;
  // `expire` sends the cookie that ends it instead.
  nsresult WriteSessionCookie(const nsACString& path, bool expire);

  nsHttpdHeaderParser& Parser() { return *mParser; }
  nsHttpdResponse& Response() { return *mResponseObject; }

  // Connection settings, read once at its start.
  int32_t mKeepAliveTimeout = 0;
  uint32_t mKeepAliveMaxRequests = 0;
  uint32_t mMaxRequestSize = 0;
  // The listener entry that a GET of "/" is sent to; empty for none.
  nsCString mRedirectRootTo;
  std::vector<nsCString> mAuthDomains;
  nsCOMPtr<nsIHttpdAuthenticator> mAuthenticator;

  // Per request.
  bool mSessionFromCookie = false;
  nsCOMPtr<nsIHttpdMethodProvider> mMethodProvider;

  // Per connection.
  nsCString mTlsSessionId;
  uint32_t mWait = 0;
  uint32_t mRequestsServed = 0;

 private:
  ~nsHttpdMethodProviderData();

  RefPtr<nsHttpdHeaderParser> mParser;
  RefPtr<nsHttpdResponse> mResponseObject;
};

#endif

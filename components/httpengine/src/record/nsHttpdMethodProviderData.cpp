/*
 * Keeps one parser and one response for a whole connection and clears them in place between
 * requests. The constructor ends in the same Reset, so the first request starts from the state
 * later ones do.
 */
#include "record/nsHttpdMethodProviderData.h"

#include "parser/nsHttpdHeaderParser.h"
#include "response/nsHttpdResponse.h"

NS_IMPL_ISUPPORTS(nsHttpdMethodProviderData, nsIHttpdMethodProviderData)

nsHttpdMethodProviderData::nsHttpdMethodProviderData(nsIWebserver* aServer, bool aSecure)
    : mParser(new nsHttpdHeaderParser()), mResponseObject(new nsHttpdResponse()) {
  mServer = aServer;
  mSecure = aSecure;
  // The interface's fields share the two private objects; Reset leaves these pointers alone.
  mHeader = mParser;
  mResponse = mResponseObject;
  Reset();
}

nsHttpdMethodProviderData::~nsHttpdMethodProviderData() = default;

void nsHttpdMethodProviderData::Reset() {
  mSessionId.Truncate();
  mSessionFromCookie = false;
  mSessionCreated = false;
  mParser->Reset();
  mResponseObject->Reset();
  mSession = nullptr;
  mUserContext = nullptr;
  mTransaction = nullptr;
  mMethodProvider = nullptr;
  mAuthDomain.Truncate();
  mBody = nullptr;
  mBodyLength = 0;
}

nsresult nsHttpdMethodProviderData::WriteSessionCookie(const nsACString& aPath, bool aExpire) {
  // Expiring with path / on a secure connection gives
  // session=none;Path=/;Secure;HttpOnly;Max-Age=0.
  nsAutoCString cookie("session="_ns);
  cookie.Append(aExpire ? "none"_ns : static_cast<const nsACString&>(mSessionId));
  cookie.Append(";Path="_ns);
  cookie.Append(aPath);
  if (mSecure) cookie.Append(";Secure"_ns);
  cookie.Append(";HttpOnly"_ns);
  if (aExpire) cookie.Append(";Max-Age=0"_ns);
  return mResponse->SetHeader("Set-Cookie"_ns, cookie);
}

#include "auth/nsHttpdBasicAuthenticator.h"

#include "Log4Sequence.h"
#include "auth/BasicCredentials.h"
#include "files/HeaderText.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverContext.h"
#include "nsServiceManagerUtils.h"

NS_IMPL_ISUPPORTS(nsHttpdBasicAuthenticator, nsIHttpdAuthenticator)

namespace {

constexpr nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
constexpr nsCID kCryptoCID = NS_WEBSERVERCRYPTO_CID;

}  // namespace

nsresult nsHttpdBasicAuthenticator::Init() {
  nsresult rv = NS_OK;
  mContextManager = do_GetService(kContextManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mCrypto = do_GetService(kCryptoCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdBasicAuthenticator::GetSessionId(nsIHttpdHeader*, nsACString&) {
  // Basic credentials carry no session id.
  return NS_OK;
}

NS_IMETHODIMP nsHttpdBasicAuthenticator::Authenticate(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsAutoCString authorization;
  nsresult rv = aData->mHeader->GetHeader("authorization"_ns, authorization);
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoCString credentials;
  if (vemto::httpengine::ReadBasicCredentials(authorization, credentials)) {
    rv = CheckCredentials(aData, credentials);
    NS_ENSURE_SUCCESS(rv, rv);
    if (aData->mUserContext) return NS_OK;
  }

  // The realm comes from a preference: as a quoted string, a '"' or '\\' of
  // its own cannot end it early.
  nsAutoCString challenge("Basic realm="_ns);
  vemto::httpengine::AppendQuotedString(challenge, vemto::httpengine::View(aData->mRealm));
  // Names and passwords beyond ASCII are kept as UTF-8: a client that knows
  // the parameter sends them so, and one that does not sends ISO-8859-1,
  // which CheckCredentials reads too.
  challenge.AppendLiteral(", charset=\"UTF-8\"");
  rv = aData->mResponse->SetHeader("WWW-Authenticate"_ns, challenge);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void nsHttpdBasicAuthenticator::ReadCredentialText(const nsACString& aBytes, nsAString& aText) {
  // Only bytes that are not UTF-8 are read otherwise: an ISO-8859-1 text
  // beyond ASCII is almost never valid UTF-8.
  if (NS_FAILED(mCrypto->ConvertToUnicode(aBytes, aText)))
    vemto::httpengine::CredentialTextFromLatin1(aBytes, aText);
}

nsresult nsHttpdBasicAuthenticator::CheckCredentials(nsIHttpdMethodProviderData* aData,
                                                     const nsACString& aCredentials) {
  // The password runs to the end: it may hold colons of its own.
  const int32_t colon = aCredentials.FindChar(':');
  if (colon <= 0) return NS_OK;
  nsAutoString user, password;
  ReadCredentialText(Substring(aCredentials, 0, colon), user);
  ReadCredentialText(Substring(aCredentials, colon + 1), password);
  nsAutoCString path;
  nsresult rv = aData->mHeader->GetCPath(path);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIWebserverContext> context;
  if (NS_FAILED(mContextManager->GetContext(user, path, getter_AddRefs(context))) || !context)
    return NS_OK;
  bool matches = false;
  rv = context->CheckPassword(password, &matches);
  NS_ENSURE_SUCCESS(rv, rv);
  if (matches) aData->mUserContext = context;
  return NS_OK;
}

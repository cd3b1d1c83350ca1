#include "auth/nsHttpdBasicAuthenticator.h"

#include <plbase64.h>

#include <memory>

#include "Log4Sequence.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverContext.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Base64.h"

NS_IMPL_ISUPPORTS(nsHttpdBasicAuthenticator, nsIHttpdAuthenticator)

namespace {

constexpr nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
constexpr nsCID kCryptoCID = NS_WEBSERVERCRYPTO_CID;

// The Base64 text of a Basic "authorization" value; false for any other
// scheme.
bool BasicCredentials(const nsACString& aValue, nsACString& aEncoded) {
  constexpr uint32_t kSchemeLength = 5;
  if (aValue.Length() < kSchemeLength ||
      !Substring(aValue, 0, kSchemeLength).LowerCaseEqualsLiteral("basic"))
    return false;
  uint32_t start = kSchemeLength;
  while (start < aValue.Length() && aValue.CharAt(start) == ' ') ++start;
  aEncoded = Substring(aValue, start);
  return true;
}

// False when the text is not Base64.
bool DecodeBase64(const nsACString& aEncoded, nsACString& aDecoded) {
  aDecoded.Truncate();
  const uint32_t length = Base64::getDecodedLength(aEncoded);
  if (length == 0) return false;
  auto buffer = std::make_unique<char[]>(length);
  nsCString encoded(aEncoded);
  if (!PL_Base64Decode(encoded.get(), encoded.Length(), buffer.get())) return false;
  aDecoded.Assign(buffer.get(), length);
  return true;
}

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

  nsAutoCString encoded, credentials;
  if (BasicCredentials(authorization, encoded) && DecodeBase64(encoded, credentials)) {
    rv = CheckCredentials(aData, credentials);
    NS_ENSURE_SUCCESS(rv, rv);
    if (aData->mUserContext) return NS_OK;
  }

  nsAutoCString challenge("Basic realm=\""_ns);
  challenge.Append(aData->mRealm);
  challenge.Append('"');
  rv = aData->mResponse->SetHeader("WWW-Authenticate"_ns, challenge);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsHttpdBasicAuthenticator::CheckCredentials(nsIHttpdMethodProviderData* aData,
                                                     const nsACString& aCredentials) {
  // The password runs to the end: it may hold colons of its own.
  const int32_t colon = aCredentials.FindChar(':');
  if (colon <= 0) return NS_OK;
  nsAutoString user, password;
  if (NS_FAILED(mCrypto->ConvertToUnicode(Substring(aCredentials, 0, colon), user)) ||
      NS_FAILED(mCrypto->ConvertToUnicode(Substring(aCredentials, colon + 1), password)))
    return NS_OK;  // not text: no such user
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

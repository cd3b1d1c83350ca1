#include "identity/nsWebserverPasswordContext.h"

#include <plbase64.h>
#include <prmem.h>

#include "Log4Sequence.h"
#include "identity/nsWebserverCrypto.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr size_t kMD5Length = 16;

nsresult Update(nsICryptoHash* aHash, const nsACString& aBytes) {
  // The hash only reads the bytes; the interface just does not say so.
  auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(aBytes.BeginReading()));
  return aHash->Update(bytes, aBytes.Length());
}

// Lower-case hexadecimal, as RFC 2617 writes digests.
nsCString ToHex(const nsACString& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  nsCString hex;
  for (uint32_t i = 0; i < aBytes.Length(); ++i) {
    const auto byte = static_cast<unsigned char>(aBytes.BeginReading()[i]);
    hex.Append(kDigits[byte >> 4]);
    hex.Append(kDigits[byte & 0x0f]);
  }
  return hex;
}

// MD5 over the parts, as 32 hexadecimal digits; the hash object is reused.
nsresult HexDigest(nsICryptoHash* aHash, std::initializer_list<const nsACString*> aParts,
                   nsACString& aHex) {
  nsresult rv = aHash->Init(nsICryptoHash::MD5);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsACString* part : aParts) {
    rv = Update(aHash, *part);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsAutoCString digest;
  rv = aHash->Finish(false, digest);
  NS_ENSURE_SUCCESS(rv, rv);
  aHex = ToHex(digest);
  return NS_OK;
}

// The 16 bytes a stored hash stands for; false when it is not Base64 of 16 bytes.
bool DecodeStoredHash(const nsACString& aText, nsACString& aBytes) {
  uint32_t length = aText.Length();
  uint32_t padding = 0;
  while (padding < 2 && length > padding && aText.BeginReading()[length - 1 - padding] == '=')
    ++padding;
  const uint32_t decodedLength = (length - padding) * 3 / 4;
  if (length == 0 || decodedLength != kMD5Length) return false;
  char* decoded = PL_Base64Decode(aText.BeginReading(), length, nullptr);
  if (!decoded) return false;
  aBytes.Assign(decoded, kMD5Length);
  PR_Free(decoded);
  return true;
}

}  // namespace

NS_IMETHODIMP nsWebserverPasswordContext::QueryInterface(const nsIID& aIID, void** aInstancePtr) {
  if (aInstancePtr && aIID.Equals(NS_GET_IID(nsIWebserverPasswordContext))) {
    AddRef();
    *aInstancePtr = static_cast<nsIWebserverPasswordContext*>(this);
    return NS_OK;
  }
  return QueryContextInterface(aIID, aInstancePtr);
}

nsWebserverPasswordContext::~nsWebserverPasswordContext() {
  vemto::webserver::Wipe(mPassword);
  vemto::webserver::Wipe(mCryptedPassword);
}

NS_IMETHODIMP nsWebserverPasswordContext::SetPassword(const nsAString& aUserName,
                                                      const nsAString& aPassword) {
  SetUserName(aUserName);
  vemto::webserver::Wipe(mPassword);
  mPassword = aPassword;
  mCrypted = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverPasswordContext::SetCryptedPassword(const nsAString& aUserName,
                                                             const nsACString& aCrypted) {
  SetUserName(aUserName);
  vemto::webserver::Wipe(mCryptedPassword);
  mCryptedPassword = aCrypted;
  mCrypted = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverPasswordContext::CheckPassword(const nsAString& aPassword,
                                                        bool* aMatches) {
  NS_ENSURE_ARG_POINTER(aMatches);
  *aMatches = false;
  if (!mCrypted) {
    *aMatches = vemto::webserver::ConstantTimeEquals(mPassword, aPassword);
    return NS_OK;
  }
  // A hash that cannot be computed (realm unset, malformed text) matches
  // nothing, not even an empty stored hash.
  nsCOMPtr<nsIWebserverCrypto> crypto = do_GetService(NS_WEBSERVERCRYPTO_CONTRACTID);
  nsAutoCString hash;
  if (crypto && NS_SUCCEEDED(crypto->HashPassword(mUserName, aPassword, hash)))
    *aMatches = vemto::webserver::ConstantTimeEquals(mCryptedPassword, hash);
  return NS_OK;
}

nsresult nsWebserverPasswordContext::ComputeHA1(nsICryptoHash* aHash, const nsACString& aUsername,
                                                const nsACString& aRealm, nsACString& aHA1) {
  if (mCrypted) {
    // The stored hash is HA1 already; the user and realm it was made for are in it.
    if (!DecodeStoredHash(mCryptedPassword, aHA1)) return NS_ERROR_OUT_OF_MEMORY;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  const nsCID cryptoCID = NS_WEBSERVERCRYPTO_CID;
  nsCOMPtr<nsIWebserverCrypto> crypto = do_GetService(cryptoCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString password;
  rv = crypto->ConvertFromUnicode(mPassword, password);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aHash->Init(nsICryptoHash::MD5);
  if (NS_SUCCEEDED(rv)) rv = Update(aHash, aUsername);
  if (NS_SUCCEEDED(rv)) rv = Update(aHash, ":"_ns);
  if (NS_SUCCEEDED(rv)) rv = Update(aHash, aRealm);
  if (NS_SUCCEEDED(rv)) rv = Update(aHash, ":"_ns);
  if (NS_SUCCEEDED(rv)) rv = Update(aHash, password);
  vemto::webserver::Wipe(password);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aHash->Finish(false, aHA1);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverPasswordContext::CalculateDigest(
    const nsACString& aUsername, const nsACString& aAlgorithm, const nsACString& aRealm,
    const nsACString& aNonce, const nsACString& aQop, const nsACString& aCnonce,
    const nsACString& aNc, const nsACString& aMethod, const nsACString& aUri,
    nsACString& aResponse) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICryptoHash> hash = do_CreateInstance("@mozilla.org/security/hash;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoCString ha1Bytes;
  rv = ComputeHA1(hash, aUsername, aRealm, ha1Bytes);
  if (NS_FAILED(rv)) return rv;  // logged where it arose
  nsAutoCString ha1(ToHex(ha1Bytes));
  vemto::webserver::Wipe(ha1Bytes);

  const auto colon = ":"_ns;
  if (aAlgorithm.EqualsLiteral("MD5-sess")) {
    nsAutoCString sessionHA1;
    rv = HexDigest(hash, {&ha1, &colon, &aNonce, &colon, &aCnonce}, sessionHA1);
    NS_ENSURE_SUCCESS(rv, rv);
    ha1 = sessionHA1;
  }

  nsAutoCString ha2;
  rv = HexDigest(hash, {&aMethod, &colon, &aUri}, ha2);
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoCString response;
  if (!aQop.IsEmpty() && !aNc.IsEmpty() && !aCnonce.IsEmpty()) {
    rv = HexDigest(
        hash, {&ha1, &colon, &aNonce, &colon, &aNc, &colon, &aCnonce, &colon, &aQop, &colon, &ha2},
        response);
  } else {
    // RFC 2069, for clients that send no quality of protection.
    rv = HexDigest(hash, {&ha1, &colon, &aNonce, &colon, &ha2}, response);
  }
  vemto::webserver::Wipe(ha1);
  NS_ENSURE_SUCCESS(rv, rv);
  aResponse = response;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverPasswordContext::DigestAuthenticate(
    const nsACString& aUsername, const nsACString& aAlgorithm, const nsACString& aRealm,
    const nsACString& aNonce, const nsACString& aQop, const nsACString& aCnonce,
    const nsACString& aNc, const nsACString& aMethod, const nsACString& aUri,
    const nsACString& aResponse, bool* aMatches) {
  NS_ENSURE_ARG_POINTER(aMatches);
  nsAutoCString expected;
  nsresult rv = CalculateDigest(aUsername, aAlgorithm, aRealm, aNonce, aQop, aCnonce, aNc, aMethod,
                                aUri, expected);
  NS_ENSURE_SUCCESS(rv, rv);
  // Byte for byte: the digits are lower-case, and an upper-case answer is
  // not what the RFC has clients send.
  *aMatches = vemto::webserver::ConstantTimeEquals(expected, aResponse);
  return NS_OK;
}

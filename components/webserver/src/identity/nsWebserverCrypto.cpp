#include "identity/nsWebserverCrypto.h"

#include <plbase64.h>
#include <prmem.h>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsICryptoHash.h"
#include "nsIPasswordCipher.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr nsCID kPasswordCipherCID = NS_PASSWORDCIPHER_CID;
constexpr char kRealmPref[] = "vemto.webserver.realm";

nsresult Update(nsICryptoHash* aHash, const nsACString& aBytes) {
  // The hash only reads the bytes; the interface just does not say so.
  auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(aBytes.BeginReading()));
  return aHash->Update(bytes, aBytes.Length());
}

}  // namespace

namespace vemto::webserver {

bool ConstantTimeEquals(const void* aExpected, size_t aExpectedLength, const void* aOffered,
                        size_t aOfferedLength) {
  const auto* expected = static_cast<const volatile unsigned char*>(aExpected);
  const auto* offered = static_cast<const volatile unsigned char*>(aOffered);
  // Every offered byte is compared with some expected byte (cycling through
  // them), so the loop runs the same whatever matches; the length decides
  // the outcome through the same accumulator.
  unsigned char difference = aExpectedLength == aOfferedLength ? 0 : 1;
  for (size_t i = 0; i < aOfferedLength; ++i) {
    const unsigned char wanted = aExpectedLength ? expected[i % aExpectedLength] : 0;
    difference |= static_cast<unsigned char>(wanted ^ offered[i]);
  }
  return difference == 0;
}

bool ConstantTimeEquals(const nsACString& aExpected, const nsACString& aOffered) {
  return ConstantTimeEquals(aExpected.BeginReading(), aExpected.Length(), aOffered.BeginReading(),
                            aOffered.Length());
}

bool ConstantTimeEquals(const nsAString& aExpected, const nsAString& aOffered) {
  return ConstantTimeEquals(aExpected.BeginReading(), aExpected.Length() * sizeof(char16_t),
                            aOffered.BeginReading(), aOffered.Length() * sizeof(char16_t));
}

namespace {
template <class String>
void WipeText(String& aText) {
  auto* data = aText.BeginWriting();
  volatile auto* cursor = data;
  for (uint32_t i = 0; i < aText.Length(); ++i) cursor[i] = 0;
  aText.Truncate();
}
}  // namespace

void Wipe(nsACString& aText) { WipeText(aText); }
void Wipe(nsAString& aText) { WipeText(aText); }

nsresult ReadStringPref(nsIPrefBranch* aPrefs, const char* aName, nsACString& aValue) {
  if (!aPrefs) return NS_ERROR_NOT_INITIALIZED;
  char* value = nullptr;
  // pref: named by the callers of ReadStringPref
  nsresult rv = aPrefs->GetCharPref(aName, &value);
  if (NS_FAILED(rv)) return rv;
  aValue.Assign(value ? value : "");
  NS_Free(value);
  return NS_OK;
}

}  // namespace vemto::webserver

NS_IMPL_CLASSINFO(nsWebserverCrypto, "WebserverCrypto",
                  nsIClassInfo::SINGLETON | nsIClassInfo::THREADSAFE | nsIClassInfo::DOM_OBJECT |
                      nsIClassInfo::SINGLETON_CLASSINFO,
                  NS_WEBSERVERCRYPTO_CID, nsIWebserverCrypto, nsIPasswordCipher)

NS_IMPL_ADDREF(nsWebserverCrypto)
NS_IMPL_RELEASE(nsWebserverCrypto)
NS_IMPL_QUERY_INTERFACE_CI(nsWebserverCrypto, nsIWebserverCrypto, nsIPasswordCipher,
                           nsISupportsWeakReference)

nsresult nsWebserverCrypto::Init() {
  mLogger = vemto::logservice::GetLogger("webserver");
  LOG4_DEBUG(mLogger, "nsIWebserverCrypto::Init");
  nsresult rv = NS_OK;
  mCipher = do_GetService(kPasswordCipherCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mPrefBranch = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCrypto::DecipherPassword(const nsACString& aCipherText,
                                                  const nsACString& aUserName,
                                                  nsACString& aPassword) {
  NS_ENSURE_STATE(mCipher);
  return mCipher->DecipherPassword(aCipherText, aUserName, aPassword);
}

NS_IMETHODIMP nsWebserverCrypto::EncipherPassword(const nsACString& aPassword,
                                                  const nsACString& aUserName,
                                                  nsACString& aCipherText) {
  NS_ENSURE_STATE(mCipher);
  return mCipher->EncipherPassword(aPassword, aUserName, aCipherText);
}

NS_IMETHODIMP nsWebserverCrypto::CheckPassword(const nsACString& aCipherText,
                                               const nsACString& aUserName,
                                               const nsACString& aPassword, bool* aMatches) {
  NS_ENSURE_STATE(mCipher);
  return mCipher->CheckPassword(aCipherText, aUserName, aPassword, aMatches);
}

NS_IMETHODIMP nsWebserverCrypto::HashPassword(const nsAString& aUser, const nsAString& aPassword,
                                              nsACString& aHash) {
  nsAutoCString user;
  nsresult rv = ConvertFromUnicode(aUser, user);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString password;
  rv = ConvertFromUnicode(aPassword, password);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = HashUTF8Password(user, password, aHash);
  vemto::webserver::Wipe(password);
  return rv;
}

nsresult nsWebserverCrypto::HashUTF8Password(const nsACString& aUser, const nsACString& aPassword,
                                             nsACString& aHash) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICryptoHash> hash = do_CreateInstance("@mozilla.org/security/hash;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hash->Init(nsICryptoHash::MD5);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Update(hash, aUser);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Update(hash, ":"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString realm;
  rv = vemto::webserver::ReadStringPref(mPrefBranch, kRealmPref, realm);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Update(hash, realm);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Update(hash, ":"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Update(hash, aPassword);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString digest;
  rv = hash->Finish(false, digest);
  NS_ENSURE_SUCCESS(rv, rv);

  char* encoded = PL_Base64Encode(digest.BeginReading(), digest.Length(), nullptr);
  if (!encoded) return NS_ERROR_OUT_OF_MEMORY;
  aHash.Assign(encoded);
  PR_Free(encoded);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCrypto::ConvertFromUnicode(const nsAString& aText, nsACString& aBytes) {
  // Strict both ways: text that does not convert exactly is refused, since
  // two different passwords must never turn into the same bytes.
  nsAutoCString bytes;
  if (!ConvertUTF16toUTF8Checked(aText, bytes)) return NS_ERROR_ILLEGAL_VALUE;
  aBytes = bytes;
  vemto::webserver::Wipe(bytes);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCrypto::ConvertToUnicode(const nsACString& aBytes, nsAString& aText) {
  nsAutoString text;
  if (!ConvertUTF8toUTF16Checked(aBytes, text)) return NS_ERROR_ILLEGAL_VALUE;
  aText = text;
  vemto::webserver::Wipe(text);
  return NS_OK;
}

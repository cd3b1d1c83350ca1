/*
 * Turns a token's digest into raw bytes when the token is made, and later tests a presented secret
 * against it. The constructor and IsValid both go through Decode with the token's one encoding
 * code, so digest and secret must be written the same way. IsValid then hashes the decoded secret
 * and compares the two digests as raw bytes.
 */
#include "identity/nsWebserverUniqueToken.h"

#include <plbase64.h>
#include <prmem.h>

#include "Log4Sequence.h"
#include "identity/nsWebserverCrypto.h"
#include "nsComponentManagerUtils.h"
#include "nsICryptoHash.h"
#include "nsIWebserverUniqueTokensManager.h"

namespace {

constexpr uint32_t kMinimumSecretBytes = 16;

// 0 for anything that is not a hexadecimal digit, as the decoding rule says.
uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  return 0;
}

// Returns false when the algorithm code is not one of the table's.
bool HashAlgorithm(uint32_t aCode, uint32_t* aAlgorithm) {
  switch (aCode) {
    case nsIWebserverUniqueTokensManager::ALGORITHM_SHA256:
      *aAlgorithm = nsICryptoHash::SHA256;
      return true;
    case nsIWebserverUniqueTokensManager::ALGORITHM_SHA384:
      *aAlgorithm = nsICryptoHash::SHA384;
      return true;
    case nsIWebserverUniqueTokensManager::ALGORITHM_SHA512:
      *aAlgorithm = nsICryptoHash::SHA512;
      return true;
    default:
      return false;
  }
}

nsCString DecodeBase64(const nsACString& aText) {
  nsCString bytes;
  uint32_t length = aText.Length();
  uint32_t padding = 0;
  while (padding < 2 && length > padding && aText.BeginReading()[length - 1 - padding] == '=')
    ++padding;
  // PL_Base64Decode does not report how many bytes it wrote, so the count is worked out from the
  // text: "QUI=" has 4 characters, 1 of them padding, which gives 3 * 3 / 4 = 2 bytes.
  const uint32_t decodedLength = (length - padding) * 3 / 4;
  if (decodedLength == 0) return bytes;
  char* decoded = PL_Base64Decode(aText.BeginReading(), length, nullptr);
  if (!decoded) return bytes;  // not Base64: nothing, which never validates
  // The length is passed explicitly because the decoded bytes may include zeros.
  bytes.Assign(decoded, decodedLength);
  PR_Free(decoded);
  return bytes;
}

}  // namespace

// mDigest is initialised before mEncoding, so Decode has to be given the argument and not the
// member.
nsWebserverUniqueToken::nsWebserverUniqueToken(int64_t aCreatedMicros, const nsACString& aPath,
                                               const nsACString& aDigest, uint32_t aAlgorithm,
                                               uint32_t aEncoding,
                                               already_AddRefed<nsIWebserverContext> aContext)
    : mCreated(aCreatedMicros),
      mPath(aPath),
      mDigest(Decode(aDigest, aEncoding)),
      mAlgorithm(aAlgorithm),
      mEncoding(aEncoding),
      mContext(std::move(aContext)) {}

nsCString nsWebserverUniqueToken::Decode(const nsACString& aText, uint32_t aEncoding) {
  switch (aEncoding) {
    case nsIWebserverUniqueTokensManager::ENCODING_HEX: {
      nsCString bytes;
      const char* text = aText.BeginReading();
      // For example "4a7" gives the single byte 4 * 16 + 10 = 74, and the unpaired 7 is dropped.
      for (uint32_t i = 0; i + 1 < aText.Length(); i += 2)
        bytes.Append(char(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
      return bytes;
    }
    case nsIWebserverUniqueTokensManager::ENCODING_BASE64:
      return DecodeBase64(aText);
    default:
      return nsCString(aText);
  }
}

bool nsWebserverUniqueToken::IsValid(const nsACString& aPath, const nsACString& aSecret) const {
  if (!aPath.Equals(mPath)) return false;
  const nsCString secret = Decode(aSecret, mEncoding);
  // Counts decoded bytes, not characters: a hexadecimal secret needs 32 characters to reach 16.
  // Base64 text that does not decode is empty and stops here.
  if (secret.Length() < kMinimumSecretBytes) return false;
  uint32_t algorithm = 0;
  // The constructor accepts any algorithm code, so a token with an unknown one can exist but never
  // validates.
  if (!HashAlgorithm(mAlgorithm, &algorithm)) return false;

  nsresult rv = NS_OK;
  nsCOMPtr<nsICryptoHash> hash = do_CreateInstance("@mozilla.org/security/hash;1", &rv);
  NS_ENSURE_SUCCESS(rv, false);
  rv = hash->Init(algorithm);
  NS_ENSURE_SUCCESS(rv, false);
  rv = hash->Update(reinterpret_cast<uint8_t*>(const_cast<char*>(secret.BeginReading())),
                    secret.Length());
  NS_ENSURE_SUCCESS(rv, false);
  nsAutoCString digest;
  // Passing false asks for the raw digest instead of Base64 text, to match the bytes held in
  // mDigest.
  rv = hash->Finish(false, digest);
  NS_ENSURE_SUCCESS(rv, false);
  return vemto::webserver::ConstantTimeEquals(mDigest, digest);
}

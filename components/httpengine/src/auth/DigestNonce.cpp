/*
 * Makes and checks nonces that need no stored state: sixteen hex digits of time, a random
 * identifier and a MAC over both. Mint joins the three parts; IssuedAt cuts them apart by fixed
 * position and reads the time only once the recomputed MAC matches. OpaqueOf runs the finished
 * nonce through the same MAC under another label. Init has to succeed first, since the MAC is
 * keyed with mKey.
 */
#include "auth/DigestNonce.h"

#include <plbase64.h>
#include <prmem.h>

#include <cinttypes>
#include <cstdio>

#include "Log4Sequence.h"
#include "auth/DigestParams.h"
#include "nsComponentManagerUtils.h"
#include "nsICryptoHash.h"
#include "vemto/RandomIdentifier.h"

namespace vemto::httpengine {

namespace {

constexpr uint32_t kTimeDigits = 16;
// The 32 bytes of a SHA-256 digest take 44 Base64 characters, the last of them '=', which Mac
// drops.
constexpr uint32_t kMacLength = 43;
constexpr uint32_t kNonceLength = kTimeDigits + uint32_t(kRandomIdentifierLength) + kMacLength;
constexpr uint32_t kOpaqueLength = 22;
constexpr uint32_t kHashBlock = 64;

nsresult Sha256Of(const nsACString& aFirst, const nsACString& aSecond, nsACString& aDigest) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICryptoHash> hash = do_CreateInstance(NS_CRYPTO_HASH_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hash->Init(nsICryptoHash::SHA256);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsACString* part : {&aFirst, &aSecond}) {
    // The hash only reads the bytes; the interface just does not say so.
    rv = hash->Update(reinterpret_cast<uint8_t*>(const_cast<char*>(part->BeginReading())),
                      part->Length());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // False asks for the raw bytes, not Base64: Mac hashes them again or encodes them itself.
  return hash->Finish(false, aDigest);
}

// Every byte compared whatever differs first, so that the time taken tells
// a forger nothing about how much of a guessed digest was right.
bool SameMacBytes(const nsACString& aExpected, const nsACString& aOffered) {
  if (aExpected.Length() != aOffered.Length()) return false;
  unsigned char difference = 0;
  for (uint32_t i = 0; i < aExpected.Length(); ++i)
    difference |=
        static_cast<unsigned char>(aExpected.BeginReading()[i] ^ aOffered.BeginReading()[i]);
  return difference == 0;
}

}  // namespace

nsresult DigestNonceKey::Init() {
  mKey.Truncate();
  return AppendRandomIdentifier(mKey);
}

nsresult DigestNonceKey::Mac(const char* aLabel, const nsACString& aText, nsACString& aMac) const {
  // HMAC over the key, which is shorter than the hash's block.
  nsAutoCString inner, outer;
  for (uint32_t i = 0; i < kHashBlock; ++i) {
    const char key = i < mKey.Length() ? mKey.CharAt(i) : '\0';
    inner.Append(char(key ^ 0x36));
    outer.Append(char(key ^ 0x5c));
  }
  // The label is hashed too, so a nonce's MAC and an opaque value differ even over the same text.
  nsAutoCString message(aLabel);
  message.Append(aText);
  nsAutoCString innerDigest, digest;
  nsresult rv = Sha256Of(inner, message, innerDigest);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Sha256Of(outer, innerDigest, digest);
  NS_ENSURE_SUCCESS(rv, rv);
  // Given no buffer, PL_Base64Encode allocates one, which PR_Free has to release below.
  char* encoded = PL_Base64Encode(digest.BeginReading(), digest.Length(), nullptr);
  if (!encoded) return NS_ERROR_OUT_OF_MEMORY;
  aMac.Truncate();
  for (const char* c = encoded; *c && *c != '='; ++c)
    aMac.Append(*c == '+' ? '-' : *c == '/' ? '_' : *c);
  PR_Free(encoded);
  return NS_OK;
}

nsresult DigestNonceKey::Mint(int64_t aNowMicros, nsACString& aNonce) const {
  char time[kTimeDigits + 1];
  // Zero-padded to a fixed width, which IssuedAt relies on to find the parts: 1000000 becomes
  // 00000000000f4240.
  snprintf(time, sizeof time, "%016" PRIx64, uint64_t(aNowMicros));
  nsAutoCString body(time);
  nsresult rv = AppendRandomIdentifier(body);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString mac;
  rv = Mac("nonce ", body, mac);
  NS_ENSURE_SUCCESS(rv, rv);
  aNonce = body + mac;
  return NS_OK;
}

std::optional<int64_t> DigestNonceKey::IssuedAt(const nsACString& aNonce) const {
  // The exact length keeps the cuts below in range, and without a drawn key no nonce counts as
  // issued.
  if (aNonce.Length() != kNonceLength || mKey.IsEmpty()) return std::nullopt;
  const nsDependentCSubstring body(aNonce, 0, kNonceLength - kMacLength);
  nsAutoCString mac;
  if (NS_FAILED(Mac("nonce ", body, mac)) ||
      !SameMacBytes(mac, Substring(aNonce, kNonceLength - kMacLength)))
    return std::nullopt;
  const std::optional<uint64_t> issued =
      ReadHexNumber(std::string_view(aNonce.BeginReading(), kTimeDigits));
  if (!issued) return std::nullopt;
  return int64_t(*issued);
}

nsresult DigestNonceKey::OpaqueOf(const nsACString& aNonce, nsACString& aOpaque) const {
  nsAutoCString mac;
  nsresult rv = Mac("opaque ", aNonce, mac);
  NS_ENSURE_SUCCESS(rv, rv);
  // Depends on nothing but the key and the nonce, so it can be worked out again instead of stored;
  // 22 characters of 6 bits keep 132 bits of the MAC.
  aOpaque = Substring(mac, 0, kOpaqueLength);
  return NS_OK;
}

}  // namespace vemto::httpengine

// "@mozilla.org/security/hash;1": message digests over NSS.
#include <algorithm>
#include <mutex>
#include <string>

#include <plbase64.h>
#include <prmem.h>
#include <sechash.h>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsICryptoHash.h"
#include "nsIInputStream.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"
#include "vemto/NSSInit.h"

namespace {

constexpr nsCID kCryptoHashCID = NS_CRYPTO_HASH_CID;

// False leaves *type unset, so the result must be tested before the type is used.
bool AlgorithmFromCode(uint32_t code, HASH_HashType* type) {
  switch (code) {
    case nsICryptoHash::MD2:
      *type = HASH_AlgMD2;
      return true;
    case nsICryptoHash::MD5:
      *type = HASH_AlgMD5;
      return true;
    case nsICryptoHash::SHA1:
      *type = HASH_AlgSHA1;
      return true;
    case nsICryptoHash::SHA256:
      *type = HASH_AlgSHA256;
      return true;
    case nsICryptoHash::SHA384:
      *type = HASH_AlgSHA384;
      return true;
    case nsICryptoHash::SHA512:
      *type = HASH_AlgSHA512;
      return true;
    default:
      return false;
  }
}

// Case does not matter but the spelling does: "SHA256" matches, "sha-256" does not.
bool AlgorithmFromName(const nsACString& name, uint32_t* code) {
  static const struct {
    const char* name;
    uint32_t code;
  } kNames[] = {{"md2", nsICryptoHash::MD2},       {"md5", nsICryptoHash::MD5},
                {"sha1", nsICryptoHash::SHA1},     {"sha256", nsICryptoHash::SHA256},
                {"sha384", nsICryptoHash::SHA384}, {"sha512", nsICryptoHash::SHA512}};
  nsAutoCString lower(name);
  lower.ToLowerCase();
  for (const auto& entry : kNames)
    if (lower.Equals(entry.name)) {
      *code = entry.code;
      return true;
    }
  return false;
}

// The order of calls is Init, any number of updates, then Finish. mContext carries the state
// between them, so an update or Finish without a successful Init before it, or after Finish,
// returns NS_ERROR_NOT_INITIALIZED.
class CryptoHash final : public nsICryptoHash {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICRYPTOHASH

 private:
  ~CryptoHash() { Reset(); }
  // The caller holds mLock, except the destructor, which runs when no reference is left.
  void Reset() {
    if (mContext) HASH_Destroy(mContext);
    mContext = nullptr;
  }
  // mLock must already be held; std::mutex cannot be locked twice by one thread. Zero bytes with a
  // null pointer are accepted.
  nsresult UpdateLocked(const uint8_t* data, uint32_t len) {
    if (!mContext) return NS_ERROR_NOT_INITIALIZED;
    if (len && !data) return NS_ERROR_INVALID_ARG;
    HASH_Update(mContext, data, len);
    return NS_OK;
  }

  // One user at a time, but possibly a different thread each call.
  std::mutex mLock;
  HASHContext* mContext = nullptr;
};

NS_IMPL_ISUPPORTS(CryptoHash, nsICryptoHash)

NS_IMETHODIMP CryptoHash::Init(uint32_t aAlgorithm) {
  HASH_HashType type;
  if (!AlgorithmFromCode(aAlgorithm, &type)) return NS_ERROR_INVALID_ARG;
  // Comes before the old context is dropped, so a failure here leaves a digest in progress as it
  // was.
  nsresult rv = vemto::core::EnsureNSSInitialized();
  if (NS_FAILED(rv)) return rv;
  std::lock_guard<std::mutex> guard(mLock);
  Reset();
  mContext = HASH_Create(type);
  if (!mContext) return NS_ERROR_FAILURE;
  HASH_Begin(mContext);
  return NS_OK;
}

NS_IMETHODIMP CryptoHash::InitWithString(const nsACString& aAlgorithm) {
  uint32_t code;
  if (!AlgorithmFromName(aAlgorithm, &code)) return NS_ERROR_INVALID_ARG;
  return Init(code);
}

NS_IMETHODIMP CryptoHash::Update(uint8_t* aData, uint32_t aLen) {
  std::lock_guard<std::mutex> guard(mLock);
  return UpdateLocked(aData, aLen);
}

NS_IMETHODIMP CryptoHash::UpdateFromStream(nsIInputStream* aStream, uint32_t aLen) {
  if (!aStream) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  // UINT32_MAX asks for everything up to the end of the stream. Any other value is an exact byte
  // count: 10000 is read as 8192 and then 1808 if the stream fills each request.
  const bool toEnd = aLen == UINT32_MAX;
  uint32_t left = aLen;
  char buffer[8192];
  while (toEnd || left > 0) {
    uint32_t want = toEnd ? uint32_t(sizeof buffer) : std::min<uint32_t>(left, sizeof buffer);
    uint32_t got = 0;
    nsresult rv = aStream->Read(buffer, want, &got);
    if (rv == NS_BASE_STREAM_CLOSED)
      got = 0;
    else if (NS_FAILED(rv))
      return rv;
    // Running dry is success only when reading to the end. With a count it is an error, and the
    // bytes read so far are already in the digest.
    if (got == 0) return toEnd ? NS_OK : NS_BASE_STREAM_CLOSED;
    HASH_Update(mContext, reinterpret_cast<const unsigned char*>(buffer), got);
    if (!toEnd) left -= got;
  }
  return NS_OK;
}

NS_IMETHODIMP CryptoHash::Finish(bool aBase64, nsACString& aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  unsigned char digest[HASH_LENGTH_MAX];
  unsigned int length = 0;
  HASH_End(mContext, digest, &length, sizeof digest);
  // The context is spent, so another digest needs a new Init, even if the encoding below runs out
  // of memory.
  Reset();
  if (!aBase64) {
    // Raw digest bytes may include zeros, so the length is passed along; it is 32 for SHA-256.
    aResult.Assign(reinterpret_cast<const char*>(digest), length);
    return NS_OK;
  }
  // The 32 bytes of SHA-256 become 44 characters. NSPR allocates the buffer, hence PR_Free below.
  char* encoded = PL_Base64Encode(reinterpret_cast<const char*>(digest), length, nullptr);
  if (!encoded) return NS_ERROR_OUT_OF_MEMORY;
  aResult.Assign(encoded);
  PR_Free(encoded);
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kCryptoHashCID, NS_CRYPTO_HASH_CONTRACTID, vemto::MakeEachTime<CryptoHash>);

// The password cipher service: AES-256-GCM through NSS with a key that lives
// in the profile ("cipher.key", 32 random bytes, mode 0600, made on first
// use). The text kept in the preferences is Base64 of
//   version (1 byte) | nonce (12 bytes) | ciphertext | tag (16 bytes)
// and the user name is the additional authenticated data, so a text only
// deciphers for the user it was made for, and any change to it is detected.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <pk11pub.h>
#include <plbase64.h>
#include <prmem.h>

#include "TestSeams.h"
#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsIPasswordCipher.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/DurableFile.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleFactories.h"
#include "vemto/NSSInit.h"
#include "vemto/TestSeam.h"

namespace vemto::services {
namespace {

std::atomic<bool> gFailForTest{false};

}  // namespace

VEMTO_TEST_SEAM void SetPasswordCipherFailing(bool fail) { gFailForTest = fail; }

}  // namespace vemto::services

namespace {

constexpr nsCID kPasswordCipherCID = NS_PASSWORDCIPHER_CID;

constexpr unsigned char kFormatVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Passwords are short; the bound keeps a hostile preference from making us
// decode megabytes.
constexpr size_t kMaxTextSize = 64 * 1024;

using Bytes = std::vector<unsigned char>;

// Wipes key bytes when they go out of scope.
struct SecretBytes {
  Bytes bytes;
  ~SecretBytes() {
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
};

std::mutex gKeyFileLock;  // two first uses must not make two keys

bool ReadAll(int fd, Bytes& out, size_t limit) {
  unsigned char buffer[64];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out.insert(out.end(), buffer, buffer + got);
    if (out.size() > limit) return true;
  }
}

nsresult LoadOrCreateKey(SecretBytes& key) {
  const std::string& profile = vemto::GetHostEnvironment().profileDir;
  if (profile.empty()) return NS_ERROR_NOT_INITIALIZED;
  const std::string path = profile + "/cipher.key";
  std::lock_guard<std::mutex> guard(gKeyFileLock);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    bool ok = ReadAll(fd, key.bytes, kKeySize);
    close(fd);
    // A key the device cannot read is its own storage failure, not a
    // caller's lack of rights.
    if (!ok) return NS_ERROR_FAILURE;
    // A key of another size is not ours (or was cut short): never guess.
    return key.bytes.size() == kKeySize ? NS_OK : NS_ERROR_FILE_CORRUPTED;
  }
  if (errno != ENOENT) return NS_ERROR_FAILURE;

  key.bytes.assign(kKeySize, 0);
  if (PK11_GenerateRandom(key.bytes.data(), int(kKeySize)) != SECSuccess) return NS_ERROR_FAILURE;
  // Written aside with 0600 from the start, then renamed into place, so no
  // reader ever sees a partial key; a full disk answers as such.
  std::string text(reinterpret_cast<const char*>(key.bytes.data()), kKeySize);
  nsresult rv = vemto::ReplaceFileDurably(path, text, 0600);
  explicit_bzero(text.data(), text.size());
  return rv;
}

// One AES-GCM operation with the profile's key.
nsresult RunGcm(bool encrypt, const Bytes& nonce, const nsACString& aad, const unsigned char* in,
                size_t inSize, Bytes& out) {
  nsresult rv = vemto::core::EnsureNSSInitialized();
  if (NS_FAILED(rv)) return rv;
  SecretBytes key;
  rv = LoadOrCreateKey(key);
  if (NS_FAILED(rv)) return rv;

  PK11SlotInfo* slot = PK11_GetInternalSlot();
  if (!slot) return NS_ERROR_FAILURE;
  SECItem keyItem = {siBuffer, key.bytes.data(), unsigned(key.bytes.size())};
  PK11SymKey* symKey = PK11_ImportSymKey(slot, CKM_AES_GCM, PK11_OriginUnwrap,
                                         encrypt ? CKA_ENCRYPT : CKA_DECRYPT, &keyItem, nullptr);
  PK11_FreeSlot(slot);
  if (!symKey) return NS_ERROR_FAILURE;

  CK_NSS_GCM_PARAMS params;
  params.pIv = const_cast<unsigned char*>(nonce.data());
  params.ulIvLen = nonce.size();
  params.pAAD = reinterpret_cast<unsigned char*>(const_cast<char*>(aad.BeginReading()));
  params.ulAADLen = aad.Length();
  params.ulTagBits = kTagSize * 8;
  SECItem paramItem = {siBuffer, reinterpret_cast<unsigned char*>(&params),
                       unsigned(sizeof params)};

  out.assign(inSize + kTagSize, 0);
  unsigned int outSize = 0;
  SECStatus status = encrypt ? PK11_Encrypt(symKey, CKM_AES_GCM, &paramItem, out.data(), &outSize,
                                            unsigned(out.size()), in, unsigned(inSize))
                             : PK11_Decrypt(symKey, CKM_AES_GCM, &paramItem, out.data(), &outSize,
                                            unsigned(out.size()), in, unsigned(inSize));
  PK11_FreeSymKey(symKey);
  if (status != SECSuccess) {
    out.clear();
    return NS_ERROR_FAILURE;
  }
  out.resize(outSize);
  return NS_OK;
}

bool DecodeBase64(const nsACString& text, Bytes& out) {
  if (text.IsEmpty() || text.Length() > kMaxTextSize || text.Length() % 4 != 0) return false;
  uint32_t padding = 0;
  if (text.Last() == '=') ++padding;
  if (text.Length() >= 2 && text.CharAt(text.Length() - 2) == '=') ++padding;
  out.assign(text.Length() / 4 * 3 - padding, 0);
  return PL_Base64Decode(text.BeginReading(), text.Length(), reinterpret_cast<char*>(out.data())) !=
         nullptr;
}

class PasswordCipher final : public nsIPasswordCipher {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPASSWORDCIPHER

 private:
  ~PasswordCipher() = default;
};

NS_IMPL_ISUPPORTS(PasswordCipher, nsIPasswordCipher)

NS_IMETHODIMP PasswordCipher::DecipherPassword(const nsACString& aCipherText,
                                               const nsACString& aUserName, nsACString& aPassword) {
  if (vemto::services::gFailForTest) return NS_ERROR_FAILURE;
  // A text not of our format is told apart from one of ours that fails: a
  // caller may take the first for a password kept in clear, never the second.
  Bytes packed;
  if (!DecodeBase64(aCipherText, packed)) return NS_ERROR_ILLEGAL_VALUE;
  if (packed.size() < 1 + kNonceSize + kTagSize || packed[0] != kFormatVersion)
    return NS_ERROR_ILLEGAL_VALUE;
  Bytes nonce(packed.begin() + 1, packed.begin() + 1 + kNonceSize);
  Bytes plain;
  nsresult rv = RunGcm(false, nonce, aUserName, packed.data() + 1 + kNonceSize,
                       packed.size() - 1 - kNonceSize, plain);
  if (NS_FAILED(rv)) return rv;
  aPassword.Assign(reinterpret_cast<const char*>(plain.data()), plain.size());
  return NS_OK;
}

NS_IMETHODIMP PasswordCipher::EncipherPassword(const nsACString& aPassword,
                                               const nsACString& aUserName,
                                               nsACString& aCipherText) {
  if (vemto::services::gFailForTest) return NS_ERROR_FAILURE;
  if (aPassword.Length() > kMaxTextSize / 2) return NS_ERROR_INVALID_ARG;
  nsresult rv = vemto::core::EnsureNSSInitialized();
  if (NS_FAILED(rv)) return rv;
  Bytes nonce(kNonceSize, 0);
  if (PK11_GenerateRandom(nonce.data(), int(kNonceSize)) != SECSuccess) return NS_ERROR_FAILURE;
  Bytes sealed;
  rv = RunGcm(true, nonce, aUserName,
              reinterpret_cast<const unsigned char*>(aPassword.BeginReading()), aPassword.Length(),
              sealed);
  if (NS_FAILED(rv)) return rv;
  Bytes packed;
  packed.push_back(kFormatVersion);
  packed.insert(packed.end(), nonce.begin(), nonce.end());
  packed.insert(packed.end(), sealed.begin(), sealed.end());
  char* encoded = PL_Base64Encode(reinterpret_cast<const char*>(packed.data()),
                                  uint32_t(packed.size()), nullptr);
  if (!encoded) return NS_ERROR_OUT_OF_MEMORY;
  aCipherText.Assign(encoded);
  PR_Free(encoded);
  return NS_OK;
}

NS_IMETHODIMP PasswordCipher::CheckPassword(const nsACString& aCipherText,
                                            const nsACString& aUserName,
                                            const nsACString& aPassword, bool* aMatches) {
  if (!aMatches) return NS_ERROR_NULL_POINTER;
  *aMatches = false;
  nsAutoCString kept;
  if (NS_FAILED(DecipherPassword(aCipherText, aUserName, kept))) return NS_OK;
  // Constant time over the longer of the two, so the comparison does not
  // tell how much of a guess was right.
  size_t length = std::max(kept.Length(), aPassword.Length());
  unsigned char difference = kept.Length() == aPassword.Length() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = i < kept.Length() ? static_cast<unsigned char>(kept.CharAt(i)) : 0;
    unsigned char b = i < aPassword.Length() ? static_cast<unsigned char>(aPassword.CharAt(i)) : 0;
    difference |= a ^ b;
  }
  *aMatches = difference == 0;
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kPasswordCipherCID, NS_PASSWORDCIPHER_CONTRACTID,
                    vemto::MakeEachTime<PasswordCipher>);

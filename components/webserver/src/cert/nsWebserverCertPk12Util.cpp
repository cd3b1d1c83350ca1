#include "cert/nsWebserverCertPk12Util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hasht.h>
#include <p12.h>
#include <p12plcy.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <secoid.h>
#include <secport.h>

#include "Log4Sequence.h"
#include "cert/Pkcs12Shape.h"

namespace {

// A password is typed by a person; anything longer is not one, and the
// UCS-2 buffer (four times the length) must not overflow.
constexpr size_t kMaxPasswordLength = 4096;

constexpr long kCiphers[] = {PKCS12_RC4_40,      PKCS12_RC4_128, PKCS12_RC2_CBC_40,
                             PKCS12_RC2_CBC_128, PKCS12_DES_56,  PKCS12_DES_EDE3_168};

// The logger is fetched per message: the logging service may be restarted
// (and its module reloaded) while the process lives, and a kept logger would
// then point into a library that is gone.
nsCOMPtr<nsILog4Logger> Logger() { return vemto::logservice::GetLogger("webserver"); }

void FreeWiped(SECItem* item) {
  if (item) SECITEM_ZfreeItem(item, PR_TRUE);
}

// What an import holds until it ends; everything is wiped and freed on
// every path.
struct ImportState {
  SECItem* passwordItem = nullptr;  // the text and its terminating zero
  SECItem* unicodePassword = nullptr;
  SECItem* blob = nullptr;
  SEC_PKCS12DecoderContext* decoder = nullptr;

  void FinishDecoder() {
    if (decoder) SEC_PKCS12DecoderFinish(decoder);
    decoder = nullptr;
  }
  ~ImportState() {
    // Finishing may set an NSS error of its own; the caller wants the one
    // that made the import fail.
    PRErrorCode error = PORT_GetError();
    FinishDecoder();
    FreeWiped(passwordItem);
    FreeWiped(unicodePassword);
    if (blob) SECITEM_FreeItem(blob, PR_TRUE);
    PORT_SetError(error);
  }
};

// More rounds than any writer uses (a few thousand, or hundreds of
// thousands): a blob asking for more would hold a worker for minutes.
constexpr uint32_t kMaxMacIterations = 1000000;

// Whether the blob's MAC holds under `password` (big-endian UCS-2, as the
// decoder takes it): the key made from the password and the salt, and the
// HMAC of the authenticated safe with it.
bool MacHolds(const vemto::webserver::Pkcs12Parts& aParts, SECItem* aPassword) {
  SECItem oid{siBuffer, const_cast<unsigned char*>(aParts.macDigestOid.data()),
              unsigned(aParts.macDigestOid.size())};
  CK_MECHANISM_TYPE keyMaking = 0, hmac = 0;
  switch (SECOID_FindOIDTag(&oid)) {
    case SEC_OID_SHA1:
      keyMaking = CKM_NSS_PBE_SHA1_HMAC_KEY_GEN;
      hmac = CKM_SHA_1_HMAC;
      break;
    case SEC_OID_SHA224:
      keyMaking = CKM_NSS_PKCS12_PBE_SHA224_HMAC_KEY_GEN;
      hmac = CKM_SHA224_HMAC;
      break;
    case SEC_OID_SHA256:
      keyMaking = CKM_NSS_PKCS12_PBE_SHA256_HMAC_KEY_GEN;
      hmac = CKM_SHA256_HMAC;
      break;
    case SEC_OID_SHA384:
      keyMaking = CKM_NSS_PKCS12_PBE_SHA384_HMAC_KEY_GEN;
      hmac = CKM_SHA384_HMAC;
      break;
    case SEC_OID_SHA512:
      keyMaking = CKM_NSS_PKCS12_PBE_SHA512_HMAC_KEY_GEN;
      hmac = CKM_SHA512_HMAC;
      break;
    default:
      return false;
  }
  if (aParts.macIterations > kMaxMacIterations) return false;
  SECItem salt{siBuffer, const_cast<unsigned char*>(aParts.macSalt.data()),
               unsigned(aParts.macSalt.size())};
  SECItem* params = PK11_CreatePBEParams(&salt, aPassword, aParts.macIterations);
  if (!params) return false;
  PK11SymKey* key = PK11_KeyGen(nullptr, keyMaking, params, 0, nullptr);
  PK11_DestroyPBEParams(params);
  if (!key) return false;
  SECItem noParams{siBuffer, nullptr, 0};
  PK11Context* context = PK11_CreateContextBySymKey(hmac, CKA_SIGN, key, &noParams);
  unsigned char mac[HASH_LENGTH_MAX];
  unsigned length = 0;
  const bool made = context && PK11_DigestBegin(context) == SECSuccess &&
                    PK11_DigestOp(context, aParts.authenticatedSafe.data(),
                                  unsigned(aParts.authenticatedSafe.size())) == SECSuccess &&
                    PK11_DigestFinal(context, mac, &length, sizeof mac) == SECSuccess;
  if (context) PK11_DestroyContext(context, PR_TRUE);
  PK11_FreeSymKey(key);
  return made && length == aParts.macDigest.size() &&
         std::memcmp(mac, aParts.macDigest.data(), length) == 0;
}

// The blob password as a C string allocated with PORT_Alloc, or null.
char* PasswordText(PK11SlotInfo* slot, secuPWData* record) {
  if (!record || record->source == secuPWData::PW_NONE) return nullptr;
  if (record->source == secuPWData::PW_FROMFILE)
    return SECU_FilePasswd(slot, PR_FALSE, record->data);
  return record->data ? PORT_Strdup(record->data) : nullptr;
}

// The nickname to report: the first certificate that is not a root, else
// the first root that has a nickname.
char* ChooseNickname(CERTCertList* certs) {
  const char* rootNickname = nullptr;
  for (CERTCertListNode* node = CERT_LIST_HEAD(certs); !CERT_LIST_END(node, certs);
       node = CERT_LIST_NEXT(node)) {
    CERTCertificate* cert = node->cert;
    if (!cert) continue;
    if (!cert->isRoot) return cert->nickname ? strdup(cert->nickname) : nullptr;
    if (!rootNickname && cert->nickname) rootNickname = cert->nickname;
  }
  return rootNickname ? strdup(rootNickname) : nullptr;
}

}  // namespace

SECStatus nsPk12Util::Import(const unsigned char* data, uint32_t length, PK11SlotInfo* slot,
                             secuPWData* slotPassword, secuPWData* blobPassword, char** nickname) {
  if (!data || length == 0 || !slot) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  // The decoder keeps memory of every blob that is cut or damaged for
  // good: it sees only whole ones, whose MAC holds (checked below).
  vemto::webserver::Pkcs12Parts parts;
  if (!vemto::webserver::ReadWholePkcs12(data, length, &parts)) {
    PORT_SetError(SEC_ERROR_BAD_DER);
    Pk12Util_ERROR("PKCS12 blob cut or damaged");
    return SECFailure;
  }
  PORT_SetUCS2_ASCIIConversionFunction(ConvertUCS2);
  for (long cipher : kCiphers) SEC_PKCS12EnableCipher(cipher, 1);
  SEC_PKCS12SetPreferredCipher(PKCS12_DES_EDE3_168, 1);

  if (PK11_NeedUserInit(slot)) {
    // The authentication below decides; this only gives a fresh slot its
    // password.
    bool plain = slotPassword && slotPassword->source == secuPWData::PW_PLAINTEXT;
    bool fromFile = slotPassword && slotPassword->source == secuPWData::PW_FROMFILE;
    SECU_ChangePW(slot, plain ? slotPassword->data : nullptr,
                  fromFile ? slotPassword->data : nullptr);
  }
  if (PK11_Authenticate(slot, PR_TRUE, slotPassword) != SECSuccess) {
    Pk12Util_ERROR("Failed to authenticate to PKCS11 slot");
    PORT_SetError(SEC_ERROR_USER_CANCELLED);
    Pk12Util_ERROR("Failed to authenticate to \"%s\"", PK11_GetSlotName(slot));
    return SECFailure;
  }

  ImportState state;
  char* text = PasswordText(slot, blobPassword);
  if (!text) return SECFailure;
  const size_t textLength = std::strlen(text);
  if (textLength > kMaxPasswordLength) {
    PORT_ZFree(text, textLength);
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  state.passwordItem = SECITEM_AllocItem(nullptr, nullptr, unsigned(textLength + 1));
  if (state.passwordItem) std::memcpy(state.passwordItem->data, text, textLength + 1);
  PORT_ZFree(text, textLength);
  if (!state.passwordItem) return SECFailure;

  // Big-endian UCS-2 with its two-byte terminator, as PKCS#12 wants it.
  const unsigned outputSize = 4 * state.passwordItem->len;
  state.unicodePassword = SECITEM_AllocItem(nullptr, nullptr, outputSize);
  if (!state.unicodePassword) return SECFailure;
  std::memset(state.unicodePassword->data, 0, outputSize);
  if (!PORT_UCS2_ASCIIConversion(PR_TRUE, state.passwordItem->data, state.passwordItem->len,
                                 state.unicodePassword->data, outputSize,
                                 &state.unicodePassword->len, PR_TRUE)) {
    Pk12Util_ERROR("Unicode conversion failed");
    return SECFailure;
  }

  if (parts.hasMac && !MacHolds(parts, state.unicodePassword)) {
    // Some writers protect an empty password as zero bytes rather than as
    // the two-byte terminator: that form may hold instead.
    const unsigned terminated = state.unicodePassword->len;
    state.unicodePassword->len = 0;
    if (terminated != 2 || !MacHolds(parts, state.unicodePassword)) {
      state.unicodePassword->len = terminated;
      PORT_SetError(SEC_ERROR_BAD_PASSWORD);
      Pk12Util_ERROR("PKCS12 decode not verified");
      return SECFailure;
    }
  }

  state.blob = SECITEM_AllocItem(nullptr, nullptr, length);
  if (!state.blob) return SECFailure;
  std::memcpy(state.blob->data, data, length);

  bool retried = false;
  for (;;) {
    state.decoder = SEC_PKCS12DecoderStart(state.unicodePassword, slot, slotPassword, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
    if (!state.decoder) {
      Pk12Util_ERROR("PKCS12 decoder start failed");
      return SECFailure;
    }
    if (SEC_PKCS12DecoderUpdate(state.decoder, state.blob->data, state.blob->len) != SECSuccess) {
      if (PORT_GetError() == SEC_ERROR_DECRYPTION_DISALLOWED) return SECFailure;
      Pk12Util_ERROR("PKCS12 decoding failed");
    }
    if (SEC_PKCS12DecoderVerify(state.decoder) == SECSuccess) break;
    // Some writers protect an empty password as zero bytes rather than as
    // the two-byte terminator: try that form once.
    if (state.unicodePassword->len == 2 && !retried) {
      retried = true;
      state.FinishDecoder();
      state.unicodePassword->len = 0;
      continue;
    }
    Pk12Util_ERROR("PKCS12 decode not verified");
    return SECFailure;
  }
  FreeWiped(state.passwordItem);
  state.passwordItem = nullptr;
  SECITEM_FreeItem(state.blob, PR_TRUE);
  state.blob = nullptr;

  if (SEC_PKCS12DecoderValidateBags(state.decoder, OnNicknameCollision) != SECSuccess) {
    Pk12Util_ERROR("PKCS12 decode validate bags failed");
    return SECFailure;
  }
  if (SEC_PKCS12DecoderImportBags(state.decoder) != SECSuccess) {
    Pk12Util_ERROR("PKCS12 decode import bags failed");
    return SECFailure;
  }
  Pk12Util_DEBUG("PKCS12 IMPORT SUCCESSFUL\n");

  CERTCertList* certs = SEC_PKCS12DecoderGetCerts(state.decoder);
  if (!certs) return SECFailure;
  if (nickname) *nickname = ChooseNickname(certs);
  CERT_DestroyCertList(certs);
  return SECSuccess;
}

PRBool nsPk12Util::ConvertUCS2(PRBool toUnicode, unsigned char* input, unsigned int inputLength,
                               unsigned char* output, unsigned int outputSize,
                               unsigned int* outputLength, PRBool swapBytes) {
  SECItem source = {siBuffer, input, inputLength};
  SECItem* copy = SECITEM_DupItem(&source);
  if (!copy) return PR_FALSE;
  if (!toUnicode && swapBytes) {
    if (copy->len % 2 != 0) {
      SECITEM_ZfreeItem(copy, PR_TRUE);
      return PR_FALSE;
    }
    for (unsigned i = 0; i < copy->len; i += 2) {
      unsigned char first = copy->data[i];
      copy->data[i] = copy->data[i + 1];
      copy->data[i + 1] = first;
    }
  }
  PRBool converted =
      PORT_UCS2_UTF8Conversion(toUnicode, copy->data, copy->len, output, outputSize, outputLength);
  SECITEM_ZfreeItem(copy, PR_TRUE);
  return converted;
}

SECItem* nsPk12Util::OnNicknameCollision(SECItem* oldNickname, PRBool* cancel, void* arg) {
  auto* cert = static_cast<CERTCertificate*>(arg);
  if (!cancel || !cert) return nullptr;
  if (!oldNickname) Pk12Util_DEBUG("pk12util: no nickname for cert in PKCS12 file.\n");
  char* made = CERT_MakeCANickname(cert);
  if (!made) return nullptr;
  const size_t madeLength = std::strlen(made);
  if (oldNickname && oldNickname->data && oldNickname->len && oldNickname->len == madeLength &&
      std::memcmp(oldNickname->data, made, madeLength) == 0) {
    // The decoder would only collide again.
    PORT_Free(made);
    PORT_SetError(SEC_ERROR_IO);
    return nullptr;
  }
  Pk12Util_DEBUG("pk12util: using nickname: %s\n", made);
  auto* item = static_cast<SECItem*>(PORT_ZAlloc(sizeof(SECItem)));
  if (!item) {
    PORT_Free(made);
    return nullptr;
  }
  item->data = reinterpret_cast<unsigned char*>(made);
  item->len = unsigned(madeLength);
  return item;
}

void nsPk12Util::Pk12Util_ERROR(const char* format, ...) {
  const PRErrorCode error = PORT_GetError();
  nsCOMPtr<nsILog4Logger> logger = Logger();
  if (!vemto::logservice::IsEnabled(logger, vemto::logservice::Level::Error)) return;
  char message[512];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  LOG4_ERROR(logger, "%s: error %d", message, int(error));
}

void nsPk12Util::Pk12Util_DEBUG(const char* format, ...) {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  if (!vemto::logservice::IsEnabled(logger, vemto::logservice::Level::Debug)) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  LOG4_DEBUG(logger, "%s", message);
}

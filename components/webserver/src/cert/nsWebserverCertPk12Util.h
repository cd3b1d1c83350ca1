// Imports a PKCS#12 blob (a certificate, its chain and its private key,
// under a password) into an NSS slot and reports the nickname under which
// the end-entity certificate was stored.
#ifndef NSWEBSERVERCERTPK12UTIL_H
#define NSWEBSERVERCERTPK12UTIL_H

#include <cstdint>

#include <cert.h>
#include <pk11pub.h>

#include "vemto/CertUtils.h"

class nsPk12Util {
 public:
  // `nickname` (may be null) receives a strdup copy for the caller to free,
  // and stays untouched on failure. The blob password is UTF-8.
  static SECStatus Import(const unsigned char* data, uint32_t length, PK11SlotInfo* slot,
                          secuPWData* slotPassword, secuPWData* blobPassword, char** nickname);

  // NSS's UCS-2 conversion hook: UTF-8 to big-endian UCS-2 and back.
  static PRBool ConvertUCS2(PRBool toUnicode, unsigned char* input, unsigned int inputLength,
                            unsigned char* output, unsigned int outputSize,
                            unsigned int* outputLength, PRBool swapBytes);

  // The decoder's nickname-collision callback; `arg` is the certificate.
  static SECItem* OnNicknameCollision(SECItem* oldNickname, PRBool* cancel, void* arg);

  // ERROR with the current NSS error code appended; DEBUG as it is.
  static void Pk12Util_ERROR(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Pk12Util_DEBUG(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

#endif

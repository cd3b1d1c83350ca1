// Certificate utilities over NSS: key pairs in a slot, certificate requests,
// self-signed certificates with subject alternative names, storing and
// removing certificates in the database, describing a certificate as a
// property bag, and the password helpers of the PKCS#12 import.
//
// NSS must already be up (see vemto/NSSInit.h). Status results are NSS's:
// SECSuccess (0) or SECFailure with the NSS error set.
#ifndef VEMTO_CERTUTILS_H
#define VEMTO_CERTUTILS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>

#include "nsIWritablePropertyBag.h"
#include "nscore.h"

// Where a password comes from: nowhere, the first line of a file (data is
// its name), or the text itself.
struct secuPWData {
  enum Source { PW_NONE = 0, PW_FROMFILE = 1, PW_PLAINTEXT = 2 };
  Source source = PW_NONE;
  char* data = nullptr;  // not owned
};

// A table of byte strings: DNS names (no terminating zero) or IP addresses
// in network byte order (4 bytes for IPv4, 16 for IPv6).
struct OctetStrTab {
  std::vector<std::vector<unsigned char>> items;

  uint32_t count() const { return uint32_t(items.size()); }
  void Add(const void* data, size_t length) {
    auto* bytes = static_cast<const unsigned char*>(data);
    items.emplace_back(bytes, bytes + length);
  }
};

// An encoded request or certificate (DER, or PEM text when asked for ASCII).
struct ReqDataStr {
  std::vector<unsigned char> data;
};

// A certificate serial number: 16 bytes, the first one below 0x80 so that
// the DER integer is positive without a leading zero.
using CertSerial = std::array<unsigned char, 16>;

class nsCertUtil {
 public:
  // Random serial from NSS's generator; certificates made in the same
  // second, or on several devices with the same issuer name, then still get
  // different serials (clients refuse two certificates of one issuer with
  // one serial). SECFailure when the generator fails.
  static SECStatus RandomSerial(CertSerial* serial);

  // A new key pair kept in `slot` (permanent, private part not extractable).
  // RSA sizes outside 2048 to 8192 bits are refused: smaller keys are weak
  // and larger ones would keep the device busy for minutes. EC keys use
  // `curveName` ("secp256r1", "secp384r1", "secp521r1"); `keySize` is then
  // ignored. NSS gathers its own entropy, so `noise` (a file of extra noise)
  // is ignored. Null on failure.
  static SECKEYPrivateKey* GeneratePrivateKey(KeyType keyType, PK11SlotInfo* slot, int keySize,
                                              unsigned long publicExponent, const char* noise,
                                              SECKEYPublicKey** publicKey, const char* curveName,
                                              secuPWData* pwData);

  // A signed PKCS#10 request for `subject` carrying the subject alternative
  // names of the two tables. `ascii` non-zero gives PEM text with the
  // telephone number in its header; zero gives DER (the telephone is then
  // not carried). `withKeyUsage` adds the server key-usage extensions.
  static SECStatus CertReq(SECKEYPrivateKey* privateKey, SECKEYPublicKey* publicKey,
                           KeyType keyType, SECOidTag hashAlgorithm, CERTName* subject,
                           const char* phone, int ascii, const OctetStrTab* ipAddresses,
                           const OctetStrTab* dnsNames, bool withKeyUsage, ReqDataStr* result);

  // A version 3 certificate for the request (DER), signed with
  // `signingKey`. `selfSign` 1 makes the issuer the request's subject;
  // otherwise the issuer is the certificate stored as `issuerNickname`. The
  // validity starts `startOffsetMonths` from now and lasts `validityMonths`.
  // The subject alternative names are the two tables; `ascii` gives PEM.
  static SECStatus CreateCert(CERTCertDBHandle* handle, PK11SlotInfo* slot,
                              const char* issuerNickname, const ReqDataStr* request,
                              ReqDataStr* result, SECKEYPrivateKey* signingKey, secuPWData* pwData,
                              SECOidTag hashAlgorithm, const CertSerial& serial,
                              int startOffsetMonths, int validityMonths,
                              const OctetStrTab* ipAddresses, const OctetStrTab* dnsNames,
                              int selfSign, bool ascii);

  // Stores the certificate (DER) in `slot` under `nickname`, beside its
  // private key when the slot holds it, with the trust of `trusts` in
  // certutil's "SSL,S/MIME,code" form (",," is no trust at all).
  static SECStatus AddCert(PK11SlotInfo* slot, CERTCertDBHandle* handle, const char* nickname,
                           const char* trusts, const ReqDataStr* certificate, secuPWData* pwData);

  // Removes every certificate stored under `nickname` (and, with
  // `removeKey`, the private key of each). SECFailure when none was found
  // or one could not be removed.
  static SECStatus RemoveCertFromDB(const char* nickname, bool removeKey);

  // Removes exactly this certificate (and, with `removeKey`, its key).
  static SECStatus RemoveCert(CERTCertificate* certificate, bool removeKey);

  // A new bag describing `certificate` under the name `name`: nickname,
  // subject, issuer, common name, serial number, validity (ms since 1970),
  // SHA-256 fingerprint, key type and size, DNS names and IP addresses;
  // with `withEncoded` also its DER in Base64.
  static nsresult serializeCert(const char* name, CERTCertificate* certificate, bool withEncoded,
                                nsIWritablePropertyBag** result);
};

// The password helpers that the PKCS#12 import calls.
// Sets the slot's password: `password`, else the first line of the file
// `passwordFile`, else the empty password. A slot that still needs its user
// initialisation gets it; otherwise the current password must be empty.
SECStatus SECU_ChangePW(PK11SlotInfo* slot, char* password, char* passwordFile);

// The first line of the file named by `arg` (a C string), allocated with
// PORT_Alloc; null when it cannot be read or on a retry (the same file would
// give the same wrong answer).
char* SECU_FilePasswd(PK11SlotInfo* slot, PRBool retry, void* arg);

#endif

/*
 * Creates keys, certificate requests and TLS server certificates with NSS, and stores, describes
 * and removes certificates in its database. A new certificate usually passes through these
 * functions as DER bytes in a ReqDataStr: a key pair is generated, a request is signed with it,
 * the request is turned into a signed certificate, and that is imported with its trust flags. The
 * request and certificate steps parse DER, so the PEM form suits output but not the next step. NSS
 * status functions report failure through SECStatus and mostly leave the reason in the NSS error
 * code, while the property bag function uses nsresult. Temporary NSS objects sit in scoped owners,
 * so early returns release them.
 */
#include "vemto/CertUtils.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <base64.h>
#include <certdb.h>
#include <cryptohi.h>
#include <nssb64.h>
#include <plbase64.h>
#include <prmem.h>
#include <prnetdb.h>
#include <prtime.h>
#include <secasn1.h>
#include <secder.h>
#include <secerr.h>
#include <secoid.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsHashPropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsReadableUtils.h"
#include "nsString.h"

namespace {

// NSS objects released when they go out of scope.
struct ArenaFree {
  // Frees in one go whatever was allocated from the arena. Items encoded or decoded into it need
  // no release of their own, but must be copied out before the owner leaves scope.
  void operator()(PLArenaPool* arena) const { PORT_FreeArena(arena, PR_FALSE); }
};
using UniqueArena = std::unique_ptr<PLArenaPool, ArenaFree>;
// Drops one reference to the certificate; a certificate stored in the database stays there.
struct CertFree {
  void operator()(CERTCertificate* cert) const { CERT_DestroyCertificate(cert); }
};
using UniqueCert = std::unique_ptr<CERTCertificate, CertFree>;
struct RequestFree {
  void operator()(CERTCertificateRequest* request) const {
    CERT_DestroyCertificateRequest(request);
  }
};
using UniqueRequest = std::unique_ptr<CERTCertificateRequest, RequestFree>;
struct ValidityFree {
  void operator()(CERTValidity* validity) const { CERT_DestroyValidity(validity); }
};
using UniqueValidity = std::unique_ptr<CERTValidity, ValidityFree>;
// For memory from NSS's PORT allocator, such as the texts of BTOA_DataToAscii, CERT_GetCommonName
// and SECU_FilePasswd. The result of PL_Base64Encode belongs to NSPR and is released with PR_Free
// instead.
struct PortFree {
  void operator()(void* data) const { PORT_Free(data); }
};
using UniquePortString = std::unique_ptr<char, PortFree>;

// Both RSA bounds are inclusive: GeneratePrivateKey accepts 2048 and 8192 and refuses 2047 and
// 8193 before asking the token for anything.
constexpr int kMinRsaBits = 2048;
constexpr int kMaxRsaBits = 8192;
// Clients whose clocks lag a little must not see a certificate that is not
// valid yet.
constexpr PRTime kBackdate = PRTime(24) * 60 * 60 * PR_USEC_PER_SEC;

// id-kp-serverAuth as the only extended key usage, DER-encoded.
constexpr unsigned char kServerAuthUsage[] = {0x30, 0x0a, 0x06, 0x08, 0x2b, 0x06,
                                              0x01, 0x05, 0x05, 0x07, 0x03, 0x01};

// Maps the three supported curve names, compared with regard to case, to NSS tags. A null or other
// name gives SEC_OID_UNKNOWN; there is no default curve.
SECOidTag CurveTag(const char* curveName) {
  if (curveName && std::strcmp(curveName, "secp384r1") == 0) return SEC_OID_SECG_EC_SECP384R1;
  if (curveName && std::strcmp(curveName, "secp521r1") == 0) return SEC_OID_SECG_EC_SECP521R1;
  if (curveName && std::strcmp(curveName, "secp256r1") == 0) return SEC_OID_SECG_EC_SECP256R1;
  return SEC_OID_UNKNOWN;
}

// True at once for a slot that needs no login; otherwise pwData is passed on to NSS's password
// callback for the login.
bool Authenticate(PK11SlotInfo* slot, secuPWData* pwData) {
  return !PK11_NeedLogin(slot) || PK11_Authenticate(slot, PR_TRUE, pwData) == SECSuccess;
}

// Adds one general name of `type` with a copy of `bytes` to the circular
// list that starts at *head.
bool AppendGeneralName(PLArenaPool* arena, CERTGeneralName** head, CERTGeneralNameType type,
                       const std::vector<unsigned char>& bytes) {
  // The entry and its bytes both live in the arena, so a failure here leaves nothing to free and
  // the caller's vector may go away afterwards.
  auto* name = PORT_ArenaZNew(arena, CERTGeneralName);
  if (!name) return false;
  name->type = type;
  // The const_cast only satisfies SECItem's non-const pointer; SECITEM_CopyItem reads the source
  // and does not change it.
  SECItem source = {siBuffer, const_cast<unsigned char*>(bytes.data()), unsigned(bytes.size())};
  if (SECITEM_CopyItem(arena, &name->name.other, &source) != SECSuccess) return false;
  // Links the entry to itself first. For the first name this already makes the complete circular
  // list, which the encoder needs in order to find the end.
  PR_INIT_CLIST(&name->l);
  if (*head) {
    PR_INSERT_BEFORE(&name->l, &(*head)->l);  // before the head = at the end
  } else {
    *head = name;
  }
  return true;
}

// Collects the DNS names, then the IP addresses, into one list and adds it as a single
// non-critical extension. Either table may be null. On failure the extension handle stays open,
// and the caller must still finish it.
SECStatus AddAltNames(void* extensions, PLArenaPool* arena, const OctetStrTab* ipAddresses,
                      const OctetStrTab* dnsNames) {
  CERTGeneralName* names = nullptr;
  if (dnsNames) {
    for (const auto& name : dnsNames->items)
      if (!AppendGeneralName(arena, &names, certDNSName, name)) return SECFailure;
  }
  if (ipAddresses) {
    for (const auto& address : ipAddresses->items) {
      // Anything but an IPv4 or IPv6 address would encode a name no client
      // can read.
      if (address.size() != 4 && address.size() != 16) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return SECFailure;
      }
      if (!AppendGeneralName(arena, &names, certIPAddress, address)) return SECFailure;
    }
  }
  // With no names at all the extension is left out and the call succeeds, rather than encoding an
  // empty sequence.
  if (!names) return SECSuccess;
  SECItem encoded = {siBuffer, nullptr, 0};
  if (CERT_EncodeAltNameExtension(arena, names, &encoded) != SECSuccess) return SECFailure;
  return CERT_AddExtension(extensions, SEC_OID_X509_SUBJECT_ALT_NAME, &encoded, PR_FALSE, PR_TRUE);
}

// What a TLS server certificate needs beside its names: not a CA, usable for
// signatures (and RSA key transport), for server authentication.
SECStatus AddServerUsage(void* extensions, PLArenaPool* arena, KeyType keyType) {
  // Basic constraints and key usage are marked critical, so a client that does not understand them
  // must reject the certificate; the extended key usage is not. Passing PR_TRUE as the last
  // argument of CERT_AddExtension makes NSS copy the value, so local and static buffers are fine.
  CERTBasicConstraints constraints = {PR_FALSE, CERT_UNLIMITED_PATH_CONSTRAINT};
  SECItem encoded = {siBuffer, nullptr, 0};
  if (CERT_EncodeBasicConstraintValue(arena, &constraints, &encoded) != SECSuccess ||
      CERT_AddExtension(extensions, SEC_OID_X509_BASIC_CONSTRAINTS, &encoded, PR_TRUE, PR_TRUE) !=
          SECSuccess)
    return SECFailure;
  // The flags form one byte: 0x80 for signatures, and with RSA 0x80 | 0x20 = 0xa0. An EC key
  // cannot encipher a key for transport, so it keeps 0x80.
  unsigned char usage = KU_DIGITAL_SIGNATURE;
  if (keyType == rsaKey) usage |= KU_KEY_ENCIPHERMENT;
  SECItem bits = {siBuffer, &usage, 1};
  if (CERT_EncodeAndAddBitStrExtension(extensions, SEC_OID_X509_KEY_USAGE, &bits, PR_TRUE) !=
      SECSuccess)
    return SECFailure;
  SECItem serverAuth = {siBuffer, const_cast<unsigned char*>(kServerAuthUsage),
                        unsigned(sizeof kServerAuthUsage)};
  return CERT_AddExtension(extensions, SEC_OID_X509_EXT_KEY_USAGE, &serverAuth, PR_FALSE, PR_TRUE);
}

// DER as it is, or as PEM text under `label` with optional header lines.
void Output(const SECItem& der, bool ascii, const char* label, const std::string& header,
            ReqDataStr* result) {
  // Whatever the result held before is replaced. The header lines matter for PEM only; the DER
  // form ignores them.
  result->data.clear();
  if (!ascii) {
    result->data.assign(der.data, der.data + der.len);
    return;
  }
  // BTOA_DataToAscii already breaks the base64 text into lines, so only the BEGIN and END lines
  // are added around it.
  UniquePortString base64(BTOA_DataToAscii(der.data, der.len));
  std::string text = header;
  text += std::string("-----BEGIN ") + label + "-----\n";
  text += base64 ? base64.get() : "";
  text += std::string("\n-----END ") + label + "-----\n";
  result->data.assign(text.begin(), text.end());
}

// `months` calendar months after `from` (negative: before).
PRTime AddMonths(PRTime from, int months) {
  // The month field may leave its range, and PR_NormalizeTime carries it into the year: January
  // minus 1 becomes December of the year before. A day the target month lacks runs over into the
  // next one, so 31 January plus 1 month is 3 March, or 2 March in a leap year.
  PRExplodedTime exploded;
  PR_ExplodeTime(from, PR_GMTParameters, &exploded);
  exploded.tm_month += months;
  PR_NormalizeTime(&exploded, PR_GMTParameters);
  return PR_ImplodeTime(&exploded);
}

// Upper-case hex pairs with colons between them: the bytes 0x5a 0x01 give "5A:01", and a length of
// 0 gives an empty text.
std::string Hex(const unsigned char* data, unsigned length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xf];
  }
  return text;
}

// The DNS names and IP addresses of the certificate's alternative names,
// each list comma-separated.
void AltNames(CERTCertificate* cert, std::string* dns, std::string* ip) {
  SECItem extension = {siBuffer, nullptr, 0};
  // A certificate without this extension leaves both texts as they were, which for serializeCert
  // means empty.
  if (CERT_FindCertExtension(cert, SEC_OID_X509_SUBJECT_ALT_NAME, &extension) != SECSuccess) return;
  UniqueArena arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
  CERTGeneralName* first = arena ? CERT_DecodeAltNameExtension(arena.get(), &extension) : nullptr;
  CERTGeneralName* current = first;
  while (current) {
    // DNS names and IP addresses are both plain byte items in the name union, so `other` reads
    // either. Other kinds of name are skipped below, since this member does not fit them all.
    const SECItem& value = current->name.other;
    if (current->type == certDNSName) {
      if (!dns->empty()) *dns += ',';
      dns->append(reinterpret_cast<const char*>(value.data), value.len);
    } else if (current->type == certIPAddress && (value.len == 4 || value.len == 16)) {
      PRNetAddr address;
      std::memset(&address, 0, sizeof address);
      // The certificate and PRNetAddr both hold the address in network byte order, so the bytes
      // are copied without swapping. The length alone tells the family: 4 bytes for IPv4, 16 for
      // IPv6.
      if (value.len == 4) {
        address.inet.family = PR_AF_INET;
        std::memcpy(&address.inet.ip, value.data, 4);
      } else {
        address.ipv6.family = PR_AF_INET6;
        std::memcpy(&address.ipv6.ip, value.data, 16);
      }
      char text[64];
      if (PR_NetAddrToString(&address, text, sizeof text) == PR_SUCCESS) {
        if (!ip->empty()) *ip += ',';
        *ip += text;
      }
    }
    current = CERT_GetNextGeneralName(current);
    // The list is circular and has no null at its end; without this check the walk would go round
    // for ever.
    if (current == first) break;
  }
  // NSS allocated the extension's bytes outside the arena, so they are freed separately; PR_FALSE
  // keeps it from freeing the SECItem itself, which is on the stack.
  SECITEM_FreeItem(&extension, PR_FALSE);
}

}  // namespace

// Fills the serial with random bytes, then clears the top bit of the first one, which would make
// the DER integer negative, and sets the next, so that no leading zero byte can be dropped. A
// first byte of 0x93 becomes 0x13 | 0x40 = 0x53; the result always lies in 0x40 to 0x7f.
SECStatus nsCertUtil::RandomSerial(CertSerial* serial) {
  if (!serial) return SECFailure;
  if (PK11_GenerateRandom(serial->data(), int(serial->size())) != SECSuccess) return SECFailure;
  // Positive, and never shorter than 16 bytes once encoded.
  (*serial)[0] = static_cast<unsigned char>(((*serial)[0] & 0x7f) | 0x40);
  return SECSuccess;
}

// Generates a permanent, sensitive key pair on the slot after logging in if needed. RSA uses
// keySize and publicExponent and ignores curveName; EC does the reverse. The caller owns both
// returned keys. Once the arguments are accepted *publicKey is null until generation succeeds, so
// a stale pointer cannot be mistaken for a key.
SECKEYPrivateKey* nsCertUtil::GeneratePrivateKey(KeyType keyType, PK11SlotInfo* slot, int keySize,
                                                 unsigned long publicExponent,
                                                 const char* /*noise*/, SECKEYPublicKey** publicKey,
                                                 const char* curveName, secuPWData* pwData) {
  if (!slot || !publicKey) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return nullptr;
  }
  *publicKey = nullptr;
  if (!Authenticate(slot, pwData)) return nullptr;
  if (keyType == rsaKey) {
    // An RSA exponent must be odd and at least 3: an even one shares the factor 2 with p-1 and q-1
    // and has no private counterpart.
    if (keySize < kMinRsaBits || keySize > kMaxRsaBits || publicExponent < 3 ||
        publicExponent % 2 == 0) {
      PORT_SetError(SEC_ERROR_INVALID_ARGS);
      return nullptr;
    }
    PK11RSAGenParams params = {keySize, publicExponent};
    return PK11_GenerateKeyPair(slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &params, publicKey, PR_TRUE,
                                PR_TRUE, pwData);
  }
  if (keyType == ecKey) {
    SECOidData* curve = SECOID_FindOIDByTag(CurveTag(curveName));
    // The length below is written as a single byte, and DER's short form ends at 127.
    if (!curve || curve->oid.len > 127) {
      PORT_SetError(SEC_ERROR_INVALID_ARGS);
      return nullptr;
    }
    // The key parameters are the curve's OID, DER-encoded.
    std::vector<unsigned char> oid = {SEC_ASN1_OBJECT_ID,
                                      static_cast<unsigned char>(curve->oid.len)};
    // For secp256r1, whose OID takes 8 bytes, the parameters become 0x06, 0x08 and those 8 bytes,
    // 10 in total. The vector must stay alive until the generation call returns, because params
    // only points into it.
    oid.insert(oid.end(), curve->oid.data, curve->oid.data + curve->oid.len);
    SECItem params = {siBuffer, oid.data(), unsigned(oid.size())};
    return PK11_GenerateKeyPair(slot, CKM_EC_KEY_PAIR_GEN, &params, publicKey, PR_TRUE, PR_TRUE,
                                pwData);
  }
  PORT_SetError(SEC_ERROR_INVALID_ARGS);
  return nullptr;
}

// Builds a request for `subject` and publicKey, adds the names and, if asked, the server usages as
// requested extensions, and signs its DER with privateKey. privateKey must be the partner of
// publicKey, since CreateCert checks the signature with the key inside the request. Use ascii 0
// when the result is to go to CreateCert.
SECStatus nsCertUtil::CertReq(SECKEYPrivateKey* privateKey, SECKEYPublicKey* publicKey,
                              KeyType keyType, SECOidTag hashAlgorithm, CERTName* subject,
                              const char* phone, int ascii, const OctetStrTab* ipAddresses,
                              const OctetStrTab* dnsNames, bool withKeyUsage, ReqDataStr* result) {
  if (!privateKey || !publicKey || !subject || !result) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  CERTSubjectPublicKeyInfo* spki = SECKEY_CreateSubjectPublicKeyInfo(publicKey);
  if (!spki) return SECFailure;
  UniqueRequest request(CERT_CreateCertificateRequest(subject, spki, nullptr));
  // The request holds its own copy of the key info, so this one can go before the request is even
  // checked.
  SECKEY_DestroySubjectPublicKeyInfo(spki);
  if (!request) return SECFailure;

  void* extensions = CERT_StartCertificateRequestAttributes(request.get());
  if (!extensions) return SECFailure;
  SECStatus status = AddAltNames(extensions, request->arena, ipAddresses, dnsNames);
  if (status == SECSuccess && withKeyUsage)
    status = AddServerUsage(extensions, request->arena, keyType);
  if (status != SECSuccess) {
    // Finishing is also what releases the extension handle, so it is called on the failure path
    // although the request is then dropped.
    CERT_FinishExtensions(extensions);
    return SECFailure;
  }
  // The order matters: the extensions are finished into the request first, then the attributes
  // that carry them, and only then may the request be encoded.
  if (CERT_FinishExtensions(extensions) != SECSuccess ||
      CERT_FinishCertificateRequestAttributes(request.get()) != SECSuccess)
    return SECFailure;

  UniqueArena arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
  if (!arena) return SECFailure;
  SECItem encoded = {siBuffer, nullptr, 0};
  if (!SEC_ASN1EncodeItem(arena.get(), &encoded, request.get(),
                          SEC_ASN1_GET(CERT_CertificateRequestTemplate)))
    return SECFailure;
  // Combines key type and hash into one signature algorithm, for instance an RSA key and SHA-256
  // into SHA-256 with RSA. A pair without such an algorithm stops here.
  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(privateKey->keyType, hashAlgorithm);
  if (algorithm == SEC_OID_UNKNOWN) {
    PORT_SetError(SEC_ERROR_INVALID_ALGORITHM);
    return SECFailure;
  }
  SECItem signedRequest = {siBuffer, nullptr, 0};
  if (SEC_DerSignData(arena.get(), &signedRequest, encoded.data, int(encoded.len), privateKey,
                      algorithm) != SECSuccess)
    return SECFailure;
  std::string header = phone && *phone ? std::string("Phone: ") + phone + "\n\n" : std::string();
  Output(signedRequest, ascii != 0, "NEW CERTIFICATE REQUEST", header, result);
  return SECSuccess;
}

// Turns a DER request into a signed version 3 server certificate. Subject and public key come from
// the request, but the extensions are built afresh from the name tables passed here; those in the
// request are not read. CertReq's tables therefore have to be passed again for the names to reach
// the certificate.
SECStatus nsCertUtil::CreateCert(CERTCertDBHandle* handle, PK11SlotInfo* /*slot*/,
                                 const char* issuerNickname, const ReqDataStr* request,
                                 ReqDataStr* result, SECKEYPrivateKey* signingKey,
                                 secuPWData* /*pwData*/, SECOidTag hashAlgorithm,
                                 const CertSerial& serial, int startOffsetMonths,
                                 int validityMonths, const OctetStrTab* ipAddresses,
                                 const OctetStrTab* dnsNames, int selfSign, bool ascii) {
  if (!request || request->data.empty() || !result || !signingKey || validityMonths <= 0) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  UniqueArena arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
  if (!arena) return SECFailure;

  // The request, checked against its own signature.
  SECItem requestDer = {siBuffer, nullptr, 0};
  SECItem source = {siBuffer, const_cast<unsigned char*>(request->data.data()),
                    unsigned(request->data.size())};
  // The quick DER decoder leaves its results pointing into the input instead of copying it, so the
  // input must live as long as they do; the copy shares their arena.
  if (SECITEM_CopyItem(arena.get(), &requestDer, &source) != SECSuccess) return SECFailure;
  CERTSignedData signedData;
  std::memset(&signedData, 0, sizeof signedData);
  if (SEC_QuickDERDecodeItem(arena.get(), &signedData, SEC_ASN1_GET(CERT_SignedDataTemplate),
                             &requestDer) != SECSuccess)
    return SECFailure;
  auto* decoded = PORT_ArenaZNew(arena.get(), CERTCertificateRequest);
  if (!decoded) return SECFailure;
  // The decoded request belongs to the local arena and goes with it. It must not get a
  // CERT_DestroyCertificateRequest as well, which would free the same arena a second time.
  decoded->arena = arena.get();
  // Decodes the inner request, then verifies the outer signature with the public key found inside.
  // This proves that the requester holds the private key, and it rejects a request altered after
  // signing.
  if (SEC_QuickDERDecodeItem(arena.get(), decoded, SEC_ASN1_GET(CERT_CertificateRequestTemplate),
                             &signedData.data) != SECSuccess ||
      CERT_VerifySignedDataWithPublicKeyInfo(&signedData, &decoded->subjectPublicKeyInfo,
                                             nullptr) != SECSuccess)
    return SECFailure;

  UniqueCert issuer;
  CERTName* issuerName = &decoded->subject;
  // Only the value 1 means self-signed, with the request's subject as issuer. Any other value
  // needs a nickname that finds an issuer certificate, and `issuer` keeps that certificate alive
  // while issuerName points into it.
  if (selfSign != 1) {
    issuer.reset(issuerNickname ? CERT_FindCertByNickname(handle, issuerNickname) : nullptr);
    if (!issuer) {
      PORT_SetError(SEC_ERROR_UNKNOWN_ISSUER);
      return SECFailure;
    }
    issuerName = &issuer->subject;
  }

  // Both ends count from now, and the extra day is taken off the start only. With offset 0 and 12
  // months, a call on 10 March gives 9 March to 10 March of the next year.
  PRTime notBefore = AddMonths(PR_Now(), startOffsetMonths) - kBackdate;
  PRTime notAfter = AddMonths(PR_Now(), startOffsetMonths + validityMonths);
  UniqueValidity validity(CERT_CreateValidity(notBefore, notAfter));
  if (!validity) return SECFailure;
  // The serial parameter is a plain integer, too small for a CertSerial, so 0 stands in until the
  // real bytes are copied below.
  UniqueCert cert(CERT_CreateCertificate(0, issuerName, validity.get(), decoded));
  if (!cert) return SECFailure;
  PLArenaPool* certArena = cert->arena;
  SECItem serialItem = {siBuffer, const_cast<unsigned char*>(serial.data()),
                        unsigned(serial.size())};
  // Extensions exist only in version 3 certificates, so the version has to be set along with the
  // serial before encoding.
  if (SECITEM_CopyItem(certArena, &cert->serialNumber, &serialItem) != SECSuccess ||
      !SEC_ASN1EncodeInteger(certArena, &cert->version, SEC_CERTIFICATE_VERSION_3))
    return SECFailure;

  void* extensions = CERT_StartCertExtensions(cert.get());
  if (!extensions) return SECFailure;
  SECStatus status = AddAltNames(extensions, certArena, ipAddresses, dnsNames);
  if (status == SECSuccess) status = AddServerUsage(extensions, certArena, signingKey->keyType);
  // CERT_FinishExtensions comes first in the condition so that it runs, and releases the handle,
  // even when adding an extension failed.
  if (CERT_FinishExtensions(extensions) != SECSuccess || status != SECSuccess) return SECFailure;

  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(signingKey->keyType, hashAlgorithm);
  // The algorithm is also named inside the signed part and must match the one used for the
  // signature, so it is set before the certificate is encoded.
  if (algorithm == SEC_OID_UNKNOWN ||
      SECOID_SetAlgorithmID(certArena, &cert->signature, algorithm, nullptr) != SECSuccess)
    return SECFailure;
  SECItem tbs = {siBuffer, nullptr, 0};
  if (!SEC_ASN1EncodeItem(certArena, &tbs, cert.get(), SEC_ASN1_GET(CERT_CertificateTemplate)))
    return SECFailure;
  SECItem signedCert = {siBuffer, nullptr, 0};
  if (SEC_DerSignData(certArena, &signedCert, tbs.data, int(tbs.len), signingKey, algorithm) !=
      SECSuccess)
    return SECFailure;
  Output(signedCert, ascii, "CERTIFICATE", std::string(), result);
  return SECSuccess;
}

// Imports a DER certificate into the slot under `nickname` and then sets its trust, given in NSS's
// three-part form such as "CT,C,C". The trust text and the certificate are parsed before anything
// is stored, so a malformed one leaves the database unchanged.
SECStatus nsCertUtil::AddCert(PK11SlotInfo* slot, CERTCertDBHandle* handle, const char* nickname,
                              const char* trusts, const ReqDataStr* certificate,
                              secuPWData* pwData) {
  if (!slot || !nickname || !*nickname || !trusts || !certificate || certificate->data.empty()) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  CERTCertTrust trust;
  if (CERT_DecodeTrustString(&trust, trusts) != SECSuccess) return SECFailure;
  SECItem der = {siBuffer, const_cast<unsigned char*>(certificate->data.data()),
                 unsigned(certificate->data.size())};
  // The last argument makes NSS copy the DER bytes, so the certificate does not depend on the
  // caller's buffer.
  UniqueCert cert(CERT_NewTempCertificate(handle, &der, nullptr, PR_FALSE, PR_TRUE));
  if (!cert) return SECFailure;
  if (!Authenticate(slot, pwData)) return SECFailure;
  if (PK11_ImportCert(slot, cert.get(), CK_INVALID_HANDLE, nickname, PR_FALSE) != SECSuccess)
    return SECFailure;
  return CERT_ChangeCertTrust(handle, cert.get(), &trust);
}

// Deletes the certificate, and with removeKey its key too if one is found; a certificate without a
// key is deleted alone. The caller keeps its reference and still has to release it, as
// RemoveCertFromDB does.
SECStatus nsCertUtil::RemoveCert(CERTCertificate* certificate, bool removeKey) {
  if (!certificate) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  SECKEYPrivateKey* key = removeKey ? PK11_FindKeyByAnyCert(certificate, nullptr) : nullptr;
  if (!key) return SEC_DeletePermCertificate(certificate);
  // The lookup only served to learn whether a key exists. This releases the handle in memory, not
  // the key on the token.
  SECKEY_DestroyPrivateKey(key);
  // Takes the certificate, its private key and its public key object.
  return PK11_DeleteTokenCertAndKey(certificate, nullptr);
}

SECStatus nsCertUtil::RemoveCertFromDB(const char* nickname, bool removeKey) {
  if (!nickname || !*nickname) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  // Several certificates may share a nickname (renewals of one subject). The
  // bound only guards against a database that keeps answering after a
  // removal reported success.
  constexpr int kMaxCertificates = 64;
  int removed = 0;
  for (; removed < kMaxCertificates; ++removed) {
    // Looks the nickname up afresh after each removal. With two certificates under one name, the
    // third lookup finds none and ends the loop with removed at 2.
    UniqueCert cert(PK11_FindCertFromNickname(nickname, nullptr));
    if (!cert) break;
    if (RemoveCert(cert.get(), removeKey) != SECSuccess) return SECFailure;
  }
  // Finding nothing at the first lookup is an error, so a caller can tell an unknown nickname from
  // a removal.
  if (removed == 0) {
    PORT_SetError(SEC_ERROR_UNKNOWN_CERT);
    return SECFailure;
  }
  return SECSuccess;
}

// Describes the certificate as a property bag. `name` is stored as given, next to the
// certificate's own nickname. Details that cannot be read, such as the times or the public key,
// are left out without failing the call, whereas a failure to store a property does fail it;
// *result stays null then.
nsresult nsCertUtil::serializeCert(const char* name, CERTCertificate* certificate, bool withEncoded,
                                   nsIWritablePropertyBag** result) {
  if (!certificate || !result) return NS_ERROR_INVALID_ARG;
  *result = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag2> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!bag) return NS_ERROR_FAILURE;

  // Shares rv with the rest of the function: after the first failure later calls do nothing, so
  // the first error survives until it is checked near the end.
  auto setText = [&](const char* key, const std::string& value) {
    if (NS_SUCCEEDED(rv))
      rv = bag->SetPropertyAsAUTF8String(NS_ConvertASCIItoUTF16(key), nsCString(value.c_str()));
  };
  auto orEmpty = [](const char* text) { return std::string(text ? text : ""); };

  setText("name", orEmpty(name));
  setText("nickname", orEmpty(certificate->nickname));
  setText("subject", orEmpty(certificate->subjectName));
  setText("issuer", orEmpty(certificate->issuerName));
  UniquePortString commonName(CERT_GetCommonName(&certificate->subject));
  setText("commonName", orEmpty(commonName.get()));
  setText("serialNumber", Hex(certificate->serialNumber.data, certificate->serialNumber.len));
  PRTime notBefore = 0, notAfter = 0;
  if (CERT_GetCertTimes(certificate, &notBefore, &notAfter) == SECSuccess && NS_SUCCEEDED(rv)) {
    // NSPR counts microseconds and the bag holds milliseconds since the epoch: 5,000,000 becomes
    // 5000.
    rv = bag->SetPropertyAsInt64(u"notBefore"_ns, notBefore / PR_USEC_PER_MSEC);
    if (NS_SUCCEEDED(rv)) rv = bag->SetPropertyAsInt64(u"notAfter"_ns, notAfter / PR_USEC_PER_MSEC);
  }
  unsigned char digest[32];
  // The fingerprint covers the whole DER certificate, signature included; the 32 bytes become 64
  // hex digits and 31 colons.
  if (PK11_HashBuf(SEC_OID_SHA256, digest, certificate->derCert.data,
                   int(certificate->derCert.len)) == SECSuccess)
    setText("sha256Fingerprint", Hex(digest, sizeof digest));
  if (SECKEYPublicKey* key = CERT_ExtractPublicKey(certificate)) {
    KeyType type = SECKEY_GetPublicKeyType(key);
    setText("keyType", type == rsaKey ? "RSA" : type == ecKey ? "EC" : "other");
    if (NS_SUCCEEDED(rv))
      rv = bag->SetPropertyAsUint32(u"keySize"_ns, SECKEY_PublicKeyStrengthInBits(key));
    SECKEY_DestroyPublicKey(key);
  }
  // Compares the encoded issuer and subject names only; the signature is not checked here.
  if (NS_SUCCEEDED(rv))
    rv = bag->SetPropertyAsBool(
        u"selfSigned"_ns,
        SECITEM_CompareItem(&certificate->derIssuer, &certificate->derSubject) == SECEqual);
  std::string dns, ip;
  AltNames(certificate, &dns, &ip);
  setText("dnsNames", dns);
  setText("ipAddresses", ip);
  if (withEncoded) {
    char* encoded = PL_Base64Encode(reinterpret_cast<const char*>(certificate->derCert.data),
                                    certificate->derCert.len, nullptr);
    if (!encoded) return NS_ERROR_OUT_OF_MEMORY;
    setText("encoded", encoded);
    PR_Free(encoded);
  }
  if (NS_FAILED(rv)) return rv;
  // The properties are set through the typed interface, while the caller gets the plain writable
  // one; forget() hands over the reference without releasing it.
  nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(bag, &rv);
  if (NS_FAILED(rv)) return rv;
  writable.forget(result);
  return NS_OK;
}

// Sets the slot's password. A password passed directly takes precedence over the file; a file that
// yields nothing fails the call before the slot is touched.
SECStatus SECU_ChangePW(PK11SlotInfo* slot, char* password, char* passwordFile) {
  if (!slot) {
    PORT_SetError(SEC_ERROR_INVALID_ARGS);
    return SECFailure;
  }
  UniquePortString fromFile;
  const char* newPassword = password;
  if (!newPassword && passwordFile) {
    fromFile.reset(SECU_FilePasswd(slot, PR_FALSE, passwordFile));
    if (!fromFile) return SECFailure;
    newPassword = fromFile.get();
  }
  if (!newPassword) newPassword = "";
  // A slot whose user password was never set up has to be initialised; PK11_ChangePW works only on
  // one that already went through this.
  if (PK11_NeedUserInit(slot)) return PK11_InitPin(slot, nullptr, newPassword);
  return PK11_ChangePW(slot, "", newPassword);
}

// Returns the first line of the file named by `arg`, without its line end, in the form of an NSS
// password callback. The caller frees the copy with PORT_Free.
char* SECU_FilePasswd(PK11SlotInfo* /*slot*/, PRBool retry, void* arg) {
  // NSS sets retry after a password was refused. The file would give the same one again, so null
  // ends the attempts.
  if (retry || !arg) return nullptr;
  FILE* file = std::fopen(static_cast<const char*>(arg), "rb");
  if (!file) return nullptr;
  // A password line is short; anything longer is not a password file.
  char line[512];
  char* got = std::fgets(line, sizeof line, file);
  std::fclose(file);
  if (!got) return nullptr;
  // Cuts at the first CR or LF, so files with either line ending work; a line without one keeps
  // its full length.
  line[std::strcspn(line, "\r\n")] = '\0';
  char* copy = PORT_Strdup(line);
  // Wipes the password from the stack buffer once the copy is made, so that the returned string is
  // the one left to look after.
  PORT_Memset(line, 0, sizeof line);
  return copy;
}

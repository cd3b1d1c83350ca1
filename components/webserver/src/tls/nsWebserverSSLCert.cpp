// Loading the server certificate: the one the certificate service names,
// or, when that one is missing or unusable, a regenerated internal one.
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secoid.h>

#include <algorithm>
#include <iterator>

#include "Log4Sequence.h"
#include "cert/nsWebserverCert.h"
#include "nsString.h"
#include "tls/HandshakeProbe.h"
#include "tls/nsWebserverSSL.h"
#include "vemto/NSSInit.h"

namespace {

// The named curves of the elliptic-curve TLS standard, in NamedCurve order
// (1 to 25). A certificate on any other curve, or with explicit curve
// parameters, is not offered.
const SECOidTag kNamedCurves[] = {
    SEC_OID_SECG_EC_SECT163K1, SEC_OID_SECG_EC_SECT163R1, SEC_OID_SECG_EC_SECT163R2,
    SEC_OID_SECG_EC_SECT193R1, SEC_OID_SECG_EC_SECT193R2, SEC_OID_SECG_EC_SECT233K1,
    SEC_OID_SECG_EC_SECT233R1, SEC_OID_SECG_EC_SECT239K1, SEC_OID_SECG_EC_SECT283K1,
    SEC_OID_SECG_EC_SECT283R1, SEC_OID_SECG_EC_SECT409K1, SEC_OID_SECG_EC_SECT409R1,
    SEC_OID_SECG_EC_SECT571K1, SEC_OID_SECG_EC_SECT571R1, SEC_OID_SECG_EC_SECP160K1,
    SEC_OID_SECG_EC_SECP160R1, SEC_OID_SECG_EC_SECP160R2, SEC_OID_SECG_EC_SECP192K1,
    SEC_OID_SECG_EC_SECP192R1, SEC_OID_SECG_EC_SECP224K1, SEC_OID_SECG_EC_SECP224R1,
    SEC_OID_SECG_EC_SECP256K1, SEC_OID_SECG_EC_SECP256R1, SEC_OID_SECG_EC_SECP384R1,
    SEC_OID_SECG_EC_SECP521R1,
};

constexpr unsigned char kDerObjectIdentifier = 0x06;

// The smallest RSA key the device's clients take: OpenSSL at its default
// security level refuses a handshake with a shorter one, which NSS alone
// would still make.
constexpr unsigned kMinRsaBits = 2048;

bool IsNamedCurve(const SECItem& params) {
  // An object identifier naming the curve: tag, one length byte, the OID.
  if (params.len < 2 || params.data[0] != kDerObjectIdentifier) return false;
  if (params.data[1] != params.len - 2) return false;
  SECItem oid = {siBuffer, params.data + 2, params.len - 2};
  SECOidData* data = SECOID_FindOID(&oid);
  if (!data) return false;
  return std::find(std::begin(kNamedCurves), std::end(kNamedCurves), data->offset) !=
         std::end(kNamedCurves);
}

}  // namespace

namespace vemto::webserver {

bool HasUsableKey(CERTCertificate* aCert) {
  if (!aCert) return false;
  SECKEYPublicKey* key = CERT_ExtractPublicKey(aCert);
  if (!key) return false;
  bool usable = false;
  switch (key->keyType) {
    case rsaKey:
      usable = SECKEY_PublicKeyStrengthInBits(key) >= kMinRsaBits;
      break;
    case ecKey:
      usable = IsNamedCurve(key->u.ec.DEREncodedParams);
      break;
    default:
      break;
  }
  SECKEY_DestroyPublicKey(key);
  // Every suite the listeners offer has the server sign its key exchange:
  // a key its certificate keeps from signing fails each client's
  // handshake (a certificate without key usage allows every use).
  return usable && CERT_CheckCertUsage(aCert, KU_DIGITAL_SIGNATURE) == SECSuccess;
}

bool HasPrivateKey(CERTCertificate* aCert) {
  SECKEYPrivateKey* key = aCert ? PK11_FindKeyByAnyCert(aCert, nullptr) : nullptr;
  if (!key) return false;
  SECKEY_DestroyPrivateKey(key);
  return true;
}

bool CanServe(CERTCertificate* aCert) {
  return HasUsableKey(aCert) && HasPrivateKey(aCert) && HandshakeServes(aCert);
}

bool NicknameCanServe(const char* aNickname) {
  if (!aNickname || !*aNickname || !NSS_IsInitialized()) return false;
  CERTCertificate* cert = PK11_FindCertFromNickname(aNickname, nullptr);
  const bool serves = CanServe(cert);
  if (cert) CERT_DestroyCertificate(cert);
  return serves;
}

nsresult LoadServerCert(nsWebserverCert* aCertService, nsILog4Logger* aLogger,
                        CERTCertificate** aCert) {
  NS_ENSURE_ARG_POINTER(aCertService);
  NS_ENSURE_ARG_POINTER(aCert);
  *aCert = nullptr;
  // Without a database of the host's (it could open neither the profile's
  // nor one of its own) there is no certificate to look for: NSS would
  // crash on the lookup.
  if (!NSS_IsInitialized()) {
    LOG4_ERROR(aLogger, "No certificate database: TLS is not set up");
    return NS_ERROR_NOT_INITIALIZED;
  }

  nsAutoCString nickname;
  nsresult rv = aCertService->GetNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  CERTCertificate* cert = PK11_FindCertFromNickname(nickname.get(), nullptr);
  if (cert && CanServe(cert)) {
    *aCert = cert;
    return NS_OK;
  }
  // Named, with a usable key, but without its private key: a chain's CA,
  // which the database keeps for the chain. One with its key that no
  // handshake can be made with stays too, for the administrator to see.
  const bool keyless = cert && HasUsableKey(cert) && !HasPrivateKey(cert);
  const bool unservable = cert && HasUsableKey(cert) && !keyless;
  if (cert) CERT_DestroyCertificate(cert);

  bool external = false;
  if (NS_SUCCEEDED(aCertService->GetExternalEnabled(&external)) && external &&
      vemto::core::NSSOnSessionDatabase()) {
    // The external certificate is in the profile's database, which this
    // start could not open: the switch stays as kept, for the start that
    // can open it again.
    LOG4_ERROR(aLogger,
               "External certificate %s is in the certificate database this start could not "
               "open: the internal one serves this run, and the setting stays as it is",
               nickname.get());
    aCertService->UseInternalForThisRun();
    rv = aCertService->GetNickname(nickname);
    NS_ENSURE_SUCCESS(rv, rv);
    cert = PK11_FindCertFromNickname(nickname.get(), nullptr);
    if (cert && CanServe(cert)) {
      *aCert = cert;
      return NS_OK;
    }
    if (cert) CERT_DestroyCertificate(cert);
  } else if (external) {
    if (keyless || unservable) {
      LOG4_ERROR(aLogger, "External certificate %s %s: the internal one serves", nickname.get(),
                 keyless ? "has no private key" : "fails a TLS handshake");
      rv = aCertService->KeepState(false, nickname);
    } else {
      LOG4_ERROR(aLogger, "Can't find external certificate: %s", nickname.get());
      rv = aCertService->Uninstall();
    }
    if (NS_FAILED(rv)) {
      // The switch could not be kept (a change under way did not end in
      // time, or the save failed): the set-up goes on with the internal
      // certificate for this run rather than wait, and the next set-up
      // tries to keep the switch again.
      LOG4_ERROR(aLogger,
                 "Switch to the internal certificate not kept (0x%08x): it serves this run",
                 unsigned(rv));
      aCertService->UseInternalForThisRun();
    }
    rv = aCertService->GetNickname(nickname);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // Without reload: this runs inside the TLS set-up that a reload starts.
  rv = aCertService->InstallInternal(0, 0, 0, 0, 0, nullptr, false);
  NS_ENSURE_SUCCESS(rv, rv);

  // The internal certificate was just made to the listener's needs.
  cert = PK11_FindCertFromNickname(nickname.get(), nullptr);
  if (!cert) {
    LOG4_ERROR(aLogger, "PK11_FindCertFromNickname failed error code is: %i\n", int(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  *aCert = cert;
  return NS_OK;
}

}  // namespace vemto::webserver

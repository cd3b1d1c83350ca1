/*
 * Looks up certificates and keys in the NSS database and deletes superseded certificates, passing
 * them around as UniqueCert handles that each own one reference.
 */
#include "cert/nsWebserverCertStore.h"

#include <keyhi.h>
#include <pk11pub.h>

#include "vemto/CertUtils.h"

namespace vemto::webserver {

std::vector<UniqueCert> CertsWithNickname(const char* nickname) {
  std::vector<UniqueCert> certs;
  if (!nickname || !*nickname) return certs;
  CERTCertList* list = PK11_FindCertsFromNickname(nickname, nullptr);
  if (!list) return certs;
  for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list);
       node = CERT_LIST_NEXT(node))
    certs.emplace_back(CERT_DupCertificate(node->cert));
  // Frees the list's own references; the duplicates taken above keep the certificates alive.
  CERT_DestroyCertList(list);
  return certs;
}

bool HasUsablePrivateKey(CERTCertificate* cert) {
  if (!cert) return false;
  SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert, nullptr);
  if (!key) return false;
  KeyType type = SECKEY_GetPrivateKeyType(key);
  SECKEY_DestroyPrivateKey(key);
  return type == rsaKey || type == ecKey;
}

void RemoveReplaced(std::vector<UniqueCert>& replaced, CERTCertificate* keep) {
  for (auto& cert : replaced) {
    if (!cert) continue;
    // Reinstalling the same certificate puts it in both places, so equal DER must spare it.
    if (keep && SECITEM_CompareItem(&cert->derCert, &keep->derCert) == SECEqual) continue;
    // With a null `keep` this is false, so every key goes too.
    bool sharesKey =
        keep && SECITEM_CompareItem(&cert->derPublicKey, &keep->derPublicKey) == SECEqual;
    nsCertUtil::RemoveCert(cert.get(), !sharesKey);
  }
  replaced.clear();
}

}  // namespace vemto::webserver

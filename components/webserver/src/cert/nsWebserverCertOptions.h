// The options of one self-signed server certificate, and which adapter
// addresses such a certificate may name.
#ifndef NSWEBSERVERCERTOPTIONS_H
#define NSWEBSERVERCERTOPTIONS_H

#include <cstdint>
#include <memory>
#include <vector>

#include <cert.h>

#include "vemto/CertUtils.h"

struct CertNameFree {
  void operator()(CERTName* name) const { CERT_DestroyName(name); }
};

// Filled by nsWebserverCert::InitCertOptions, consumed by InstallInternal.
struct Cert_Option {
  const char* issuerNickname = nullptr;
  KeyType keyType = rsaKey;
  int32_t keySize = 0;  // bits
  unsigned long publicExponent = 65537;
  const char* noise = nullptr;      // NSS gathers its own entropy
  const char* curveName = nullptr;  // EC keys only
  SECOidTag hashAlgorithm = SEC_OID_SHA256;
  std::unique_ptr<CERTName, CertNameFree> subject;
  const char* telephone = nullptr;
  OctetStrTab ipAddresses;  // loopback first, then the device's
  OctetStrTab dnsNames;
  int32_t ascii = 0;          // 0: request and certificate as DER
  CertSerial serialNumber{};  // random, see nsCertUtil::RandomSerial
  int32_t startOffsetMonths = 0;
  int32_t validityMonths = 0;
  int32_t creationOption = 1;  // 1: self-signed
  const char* nickname = nullptr;
};

// What the platform's system manager tells about one IP adapter, reduced to
// what the certificate needs.
struct AdapterAddress {
  std::vector<unsigned char> bytes;  // network order: 4 or 16 bytes
  bool hasKind = false;              // false when the kind code could not be read
  uint16_t kind = 0;
};
struct AdapterInfo {
  uint32_t operStatus = 0;  // 1: up
  std::vector<AdapterAddress> addresses;
};

constexpr uint32_t kIfOperStatusUp = 1;
// The address kind whose IPv6 addresses a certificate never names.
constexpr uint16_t kExcludedIPv6Kind = 5;

namespace vemto::webserver {

// The addresses a certificate may name, in adapter and list order: those of
// adapters that are up, without IPv6 link-local addresses (fe80::/10, which
// mean nothing off the link) and without IPv6 addresses of the excluded kind.
std::vector<std::vector<unsigned char>> CertificateAddresses(
    const std::vector<AdapterInfo>& adapters);

}  // namespace vemto::webserver

#endif

// The internal certificate: its options, and making and storing it.
#include <climits>
#include <cstring>
#include <string>

#include <base64.h>
#include <pk11pub.h>

#include "Log4Sequence.h"
#include "cert/nsWebserverCert.h"
#include "cert/nsWebserverCertStore.h"
#include "nsIDeviceInformation.h"
#include "nsISystemAdapterAddress.h"
#include "nsISystemAdapterIP.h"
#include "nsISystemManager.h"
#include "nsISystemNetAddress.h"
#include "nsIWebserverProvider.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/NSSInit.h"
#include "vemto/SystemAdapters.h"

namespace {

constexpr nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;

// The product's contact details in the certificate's subject, most specific
// attribute first as the text form wants it: the name reads C, ST, L, O,
// CN, E from the top.
constexpr char kSubject[] =
    "E=webmaster@tarsilo.invalid, CN=tarsilo, O=Brastel, L=Paris, ST=Ile-de-France, C=FR";
// Only carried by a request in text form; the device makes DER.
constexpr char kTelephone[] = "+33 1 00 00 00 00";

constexpr unsigned char kIPv4Loopback[4] = {127, 0, 0, 1};
constexpr unsigned char kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

constexpr uint16_t kDefaultValidityMonths = 60;
constexpr int32_t kDefaultRsaBits = 2048;
// The RSA sizes a certificate is made with: below them no client of the
// device accepts the key, above them one key takes a worker's CPU for many
// seconds (8,192 bits: over ten).
constexpr uint32_t kMinRsaBits = 2048;
constexpr uint32_t kMaxRsaBits = 4096;
constexpr int32_t kDefaultEcBits = 256;
constexpr uint16_t kEcKeyType = 2;
// Names come from remote callers: a certificate names a handful of hosts.
constexpr uint32_t kMaxNames = 64;
constexpr size_t kMaxNameLength = 253;

bool IsLinkLocalIPv6(const std::vector<unsigned char>& bytes) {
  return bytes.size() == 16 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

// A DNS name a client can match: letters, digits, "-" and "." (and "*" for
// a wildcard label), at most 253 characters. Anything else would make a
// certificate that no client accepts, or smuggle bytes into its names.
bool IsCertificateHostName(const char* name) {
  if (!name) return false;
  size_t length = std::strlen(name);
  if (length == 0 || length > kMaxNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '*';
    if (!ok) return false;
  }
  return true;
}

// The adapters of the platform's system manager, read afresh, with the
// address entries of those that are up (the others' are never named).
// Failing calls fail the whole collection: a certificate made from a partial
// walk would silently miss addresses. Only an unreadable kind code is
// tolerated: it merely leaves the address in.
nsresult CollectAdapters(nsILog4Logger* logger, std::vector<AdapterInfo>& aAdapters) {
  aAdapters.clear();
  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemManager> system = do_GetService("@vemto/system/systemmanager;1", &rv);
  NS_ENSURE_TRUE(system, NS_ERROR_UNEXPECTED);
  rv = system->RefreshAdapters(NS_GET_IID(nsISystemAdapterIP));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<nsISystemAdapterIP>> adapters;
  rv = vemto::GetIPAdapters(system, adapters);
  NS_ENSURE_SUCCESS(rv, rv);

  std::vector<AdapterInfo> collected;
  for (const nsCOMPtr<nsISystemAdapterIP>& adapter : adapters) {
    int32_t status = 0;
    rv = adapter->GetOperStatus(&status);
    NS_ENSURE_SUCCESS(rv, rv);
    AdapterInfo info;
    info.operStatus = uint32_t(status);
    if (status != nsISystemAdapterIP::IfOperStatusUp) {
      collected.push_back(std::move(info));
      continue;
    }
    std::vector<nsCOMPtr<nsISystemAdapterAddress>> entries;
    rv = vemto::GetAdapterAddresses(adapter, entries);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const nsCOMPtr<nsISystemAdapterAddress>& entry : entries) {
      nsCOMPtr<nsISupports> value;
      rv = entry->GetAddress(getter_AddRefs(value));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsISystemNetAddress> address = do_QueryInterface(value, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCString text;
      rv = address->GetTextForm(text);
      NS_ENSURE_SUCCESS(rv, rv);
      LOG4_DEBUG(logger, "stringAddress= %s", text.get());
      uint32_t length = 0;
      uint8_t* bytes = nullptr;
      rv = address->GetRawBytes(&length, &bytes);
      NS_ENSURE_SUCCESS(rv, rv);
      AdapterAddress kept;
      if (bytes) kept.bytes.assign(bytes, bytes + length);
      NS_Free(bytes);
      kept.hasKind = NS_SUCCEEDED(entry->GetKind(&kept.kind));
      info.addresses.push_back(std::move(kept));
    }
    collected.push_back(std::move(info));
  }
  aAdapters = std::move(collected);
  return NS_OK;
}

}  // namespace

namespace vemto::webserver {

std::vector<std::vector<unsigned char>> CertificateAddresses(
    const std::vector<AdapterInfo>& adapters) {
  std::vector<std::vector<unsigned char>> kept;
  for (const auto& adapter : adapters) {
    if (adapter.operStatus != kIfOperStatusUp) continue;
    for (const auto& address : adapter.addresses) {
      if (address.bytes.size() != 4 && address.bytes.size() != 16) continue;
      bool isIPv6 = address.bytes.size() == 16;
      if (isIPv6 && (IsLinkLocalIPv6(address.bytes) ||
                     (address.hasKind && address.kind == kExcludedIPv6Kind)))
        continue;
      kept.push_back(address.bytes);
    }
  }
  return kept;
}

}  // namespace vemto::webserver

nsresult nsWebserverCert::InitCertOptions(uint16_t aKeyType, uint32_t aKeySize,
                                          uint16_t aHashAlgorithm, uint16_t aValidity,
                                          uint32_t aCount, const char** aNames,
                                          Cert_Option* aOptions) {
  NS_ENSURE_ARG_POINTER(aOptions);
  LOG4_DEBUG(mLogger, "nsWebserverCert::InitCertOptions");
  NS_ENSURE_ARG(aCount <= kMaxNames);
  NS_ENSURE_ARG(aCount == 0 || aNames);
  for (uint32_t i = 0; i < aCount; ++i) {
    if (!IsCertificateHostName(aNames[i])) {
      LOG4_ERROR(mLogger, "refused certificate name %u: not a host name", i);
      return NS_ERROR_INVALID_ARG;
    }
  }

  if (aKeyType != kEcKeyType && aKeySize != 0 &&
      (aKeySize < kMinRsaBits || aKeySize > kMaxRsaBits)) {
    LOG4_ERROR(mLogger, "refused RSA key size %u: %u to %u bits are made", aKeySize, kMinRsaBits,
               kMaxRsaBits);
    return NS_ERROR_INVALID_ARG;
  }

  Cert_Option& options = *aOptions;
  options.nickname = kInternalNickname;
  options.issuerNickname = kInternalNickname;
  options.subject.reset(CERT_AsciiToName(kSubject));
  NS_ENSURE_TRUE(options.subject, NS_ERROR_FAILURE);
  options.telephone = kTelephone;

  const int32_t requestedSize = aKeySize > INT32_MAX ? INT32_MAX : int32_t(aKeySize);
  if (aKeyType == kEcKeyType) {
    options.keyType = ecKey;
    options.curveName = aKeySize == 384 ? "secp384r1" : aKeySize == 521 ? "secp521r1" : "secp256r1";
    options.keySize = requestedSize ? requestedSize : kDefaultEcBits;
  } else {
    options.keyType = rsaKey;
    options.curveName = nullptr;
    options.keySize = requestedSize ? requestedSize : kDefaultRsaBits;
  }
  options.publicExponent = 65537;
  options.noise = nullptr;
  options.hashAlgorithm = aHashAlgorithm == 2   ? SEC_OID_SHA384
                          : aHashAlgorithm == 3 ? SEC_OID_SHA512
                                                : SEC_OID_SHA256;

  options.ipAddresses.items.clear();
  options.ipAddresses.Add(kIPv4Loopback, sizeof kIPv4Loopback);
  options.ipAddresses.Add(kIPv6Loopback, sizeof kIPv6Loopback);
  std::vector<AdapterInfo> adapters;
  nsresult rv = CollectAdapters(mLogger, adapters);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& address : vemto::webserver::CertificateAddresses(adapters))
    options.ipAddresses.Add(address.data(), address.size());

  options.dnsNames.items.clear();
  if (aCount == 0) {
    options.dnsNames.Add("localhost", 9);
    nsAutoCString hostName;
    nsCOMPtr<nsIDeviceInformation> device = do_GetService(kDeviceInformationCID);
    if (device && NS_SUCCEEDED(device->GetHostName(hostName)) && !hostName.IsEmpty()) {
      if (IsCertificateHostName(hostName.get()))
        options.dnsNames.Add(hostName.get(), hostName.Length());
      else
        LOG4_WARN(mLogger, "host name %s cannot be named by a certificate", hostName.get());
    }
  } else {
    for (uint32_t i = 0; i < aCount; ++i) options.dnsNames.Add(aNames[i], std::strlen(aNames[i]));
  }

  options.ascii = 0;
  options.startOffsetMonths = 0;
  options.creationOption = 1;
  NS_ENSURE_TRUE(nsCertUtil::RandomSerial(&options.serialNumber) == SECSuccess, NS_ERROR_FAILURE);
  options.validityMonths = aValidity ? aValidity : kDefaultValidityMonths;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCert::InstallInternal(uint16_t aKeyType, uint32_t aKeySize,
                                               uint16_t aHashAlgorithm, uint16_t aValidity,
                                               uint32_t aCount, const char** aNames) {
  // Asked for from outside; the TLS set-up's own install below makes the
  // session's certificate and is never refused.
  nsresult rv = RefuseUnkeptInstall("internal");
  if (NS_FAILED(rv)) return rv;
  RemoteInstall install(mRemoteInstallRunning);
  if (!install.Taken()) return NS_ERROR_WEBSERVER_CONFLICT;
  return InstallInternal(aKeyType, aKeySize, aHashAlgorithm, aValidity, aCount, aNames, true);
}

nsresult nsWebserverCert::InstallInternal(uint16_t aKeyType, uint32_t aKeySize,
                                          uint16_t aHashAlgorithm, uint16_t aValidity,
                                          uint32_t aCount, const char** aNames, bool aRestart) {
  Cert_Option options;
  nsresult rv =
      InitCertOptions(aKeyType, aKeySize, aHashAlgorithm, aValidity, aCount, aNames, &options);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    std::lock_guard<std::mutex> guard(mInstallLock);
    rv = InstallInternalLocked(options);
  }
  if (NS_FAILED(rv)) return rv;
  if (aRestart) ReloadServer();
  return NS_OK;
}

namespace {

// A key pair made for a certificate: deleted from the token again unless
// the certificate that uses it was stored.
class GeneratedKeys {
 public:
  GeneratedKeys(SECKEYPrivateKey* privateKey, SECKEYPublicKey* publicKey)
      : mPrivate(privateKey), mPublic(publicKey) {}
  ~GeneratedKeys() {
    if (mKeep) {
      if (mPrivate) SECKEY_DestroyPrivateKey(mPrivate);
      if (mPublic) SECKEY_DestroyPublicKey(mPublic);
      return;
    }
    if (mPrivate) PK11_DeleteTokenPrivateKey(mPrivate, PR_TRUE);
    if (mPublic) PK11_DeleteTokenPublicKey(mPublic);
  }
  GeneratedKeys(const GeneratedKeys&) = delete;
  GeneratedKeys& operator=(const GeneratedKeys&) = delete;
  void Keep() { mKeep = true; }

 private:
  SECKEYPrivateKey* mPrivate;
  SECKEYPublicKey* mPublic;
  bool mKeep = false;
};

struct SlotFree {
  void operator()(PK11SlotInfo* slot) const { PK11_FreeSlot(slot); }
};

// "<title>\n<Base64>\n", cut to the data's length plus 200 bytes.
std::string EncodedForLog(const char* title, const ReqDataStr& data) {
  char* base64 = BTOA_DataToAscii(data.data.data(), unsigned(data.data.size()));
  std::string text = std::string(title) + "\n" + (base64 ? base64 : "") + "\n";
  if (base64) PORT_Free(base64);
  if (text.size() > data.data.size() + 200) text.resize(data.data.size() + 200);
  return text;
}

}  // namespace

nsresult nsWebserverCert::InstallInternalLocked(const Cert_Option& aOptions) {
  std::unique_ptr<PK11SlotInfo, SlotFree> slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  CERTCertDBHandle* db = CERT_GetDefaultCertDB();
  secuPWData pwData;
  pwData.source = secuPWData::PW_PLAINTEXT;

  SECKEYPublicKey* pubkey = nullptr;
  SECKEYPrivateKey* privkey = nsCertUtil::GeneratePrivateKey(
      aOptions.keyType, slot.get(), aOptions.keySize, aOptions.publicExponent, aOptions.noise,
      &pubkey, aOptions.curveName, &pwData);
  GeneratedKeys keys(privkey, pubkey);
  NS_ENSURE_TRUE(privkey, NS_ERROR_FAILURE);
  privkey->wincx = &pwData;
  NS_ENSURE_TRUE(pubkey, NS_ERROR_FAILURE);

  ReqDataStr request;
  SECStatus s = nsCertUtil::CertReq(privkey, pubkey, aOptions.keyType, aOptions.hashAlgorithm,
                                    aOptions.subject.get(), aOptions.telephone, aOptions.ascii,
                                    &aOptions.ipAddresses, &aOptions.dnsNames, false, &request);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  if (vemto::logservice::IsEnabled(mLogger, vemto::logservice::Level::Debug)) {
    std::string text = EncodedForLog("Request cert content is:", request);
    vemto::logservice::LogText(mLogger, vemto::logservice::Level::Debug, __FILE__,
                               __PRETTY_FUNCTION__, __LINE__, text.c_str());
  }

  ReqDataStr certificate;
  s = nsCertUtil::CreateCert(db, slot.get(), aOptions.issuerNickname, &request, &certificate,
                             privkey, &pwData, aOptions.hashAlgorithm, aOptions.serialNumber,
                             aOptions.startOffsetMonths, aOptions.validityMonths,
                             &aOptions.ipAddresses, &aOptions.dnsNames, aOptions.creationOption,
                             false);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  if (vemto::logservice::IsEnabled(mLogger, vemto::logservice::Level::Debug)) {
    std::string text = EncodedForLog("Created cert is:", certificate);
    vemto::logservice::LogText(mLogger, vemto::logservice::Level::Debug, __FILE__,
                               __PRETTY_FUNCTION__, __LINE__, text.c_str());
  }

  // What the new certificate replaces, taken before it is stored: it shares
  // the nickname of the previous internal one.
  std::vector<vemto::webserver::UniqueCert> replaced = CertsInUse();

  // The old certificates stay until the new one is stored with its key, so
  // a failure here leaves the device with the certificate it had.
  s = nsCertUtil::AddCert(slot.get(), db, aOptions.nickname, ",,", &certificate, &pwData);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  SECItem der = {siBuffer, certificate.data.data(), unsigned(certificate.data.size())};
  vemto::webserver::UniqueCert cert(CERT_FindCertByDERCert(db, &der));
  if (cert && !vemto::webserver::HasUsablePrivateKey(cert.get())) {
    nsCertUtil::RemoveCert(cert.get(), false);
    cert.reset();
  }
  NS_ENSURE_TRUE(cert, NS_ERROR_FAILURE);
  // The state is kept before the certificates it replaces go; if it cannot
  // be, the new certificate goes again (its keys with it). A certificate
  // made in this run's in-memory database is of this run only: the switch
  // stays as kept, for the start that opens the profile's database again.
  nsresult rv = vemto::core::NSSOnSessionDatabase() ? NS_OK : KeepState(false);
  if (NS_FAILED(rv)) {
    nsCertUtil::RemoveCert(cert.get(), false);
    return rv;
  }
  keys.Keep();
  vemto::webserver::RemoveReplaced(replaced, cert.get());
  return NS_OK;
}

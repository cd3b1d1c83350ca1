// Installing an external certificate from PKCS#12, and going back to the
// internal one.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <pk11pub.h>
#include <secport.h>

#include "Log4Sequence.h"
#include "cert/nsWebserverCert.h"
#include "cert/nsWebserverCertPk12Util.h"
#include "cert/nsWebserverCertStore.h"
#include "nsIPrefService.h"
#include "nsIWebserverProvider.h"
#include "tls/nsWebserverSSL.h"
#include "vemto/NSSInit.h"
#include "vemto/PrefChange.h"

namespace {

struct SlotFree {
  void operator()(PK11SlotInfo* slot) const { PK11_FreeSlot(slot); }
};

// The password copy handed to the import, wiped when it goes.
class PasswordCopy {
 public:
  explicit PasswordCopy(const nsACString& password)
      : mText(password.BeginReading(), password.Length()) {}
  ~PasswordCopy() {
    volatile char* bytes = mText.data();
    for (size_t i = 0; i < mText.size(); ++i) bytes[i] = 0;
  }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  char* get() { return mText.data(); }

 private:
  std::string mText;
};

// Whether `aCert` is one of `aCerts` (the same certificate, byte for byte).
bool IsAmong(const std::vector<vemto::webserver::UniqueCert>& aCerts, CERTCertificate* aCert) {
  for (const auto& cert : aCerts)
    if (SECITEM_CompareItem(&cert->derCert, &aCert->derCert) == SECEqual) return true;
  return false;
}

}  // namespace

NS_IMETHODIMP nsWebserverCert::InstallExternal(uint32_t aLength, uint8_t* aData,
                                               const nsACString& aPassword) {
  RemoteInstall install(mRemoteInstallRunning);
  if (!install.Taken()) return NS_ERROR_WEBSERVER_CONFLICT;
  return InstallExternal(aLength, aData, aPassword, true);
}

nsresult nsWebserverCert::InstallExternal(uint32_t aLength, uint8_t* aData,
                                          const nsACString& aPassword, bool aRestart) {
  NS_ENSURE_ARG(aLength > 0 && aData);
  NS_ENSURE_ARG(aLength <= kMaxPkcs12Size);
  // The password travels as a C string: an embedded zero would cut it.
  NS_ENSURE_ARG(std::memchr(aPassword.BeginReading(), '\0', aPassword.Length()) == nullptr);
  nsresult rv = RefuseUnkeptInstall("external");
  if (NS_FAILED(rv)) return rv;
  {
    // Taken before the import: a change that cannot begin in time imports
    // nothing (and the lock's order is the change's, then the install's).
    const auto held = vemto::PrefChange::HoldChangesForCaller();
    if (!held) return NS_ERROR_PREFS_OWNER_GONE;
    std::lock_guard<std::mutex> guard(mInstallLock);
    rv = InstallExternalLocked(aLength, aData, aPassword);
  }
  if (NS_FAILED(rv)) return rv;
  if (aRestart) ReloadServer();
  return NS_OK;
}

nsresult nsWebserverCert::InstallExternalLocked(uint32_t aLength, const uint8_t* aData,
                                                const nsACString& aPassword) {
  std::unique_ptr<PK11SlotInfo, SlotFree> slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  secuPWData slotPassword;
  slotPassword.source = secuPWData::PW_PLAINTEXT;
  PasswordCopy password(aPassword);
  secuPWData blobPassword;
  blobPassword.source = secuPWData::PW_PLAINTEXT;
  blobPassword.data = password.get();

  // What the imported certificate replaces. Nothing is removed before the
  // import has succeeded: a wrong password or a damaged blob must leave the
  // device presenting the certificate it had.
  std::vector<vemto::webserver::UniqueCert> replaced = CertsInUse();

  char* imported = nullptr;
  SECStatus s =
      nsPk12Util::Import(aData, aLength, slot.get(), &slotPassword, &blobPassword, &imported);
  nsAutoCString name;
  if (imported) name.Assign(imported);
  std::free(imported);
  NS_ENSURE_TRUE(s == SECSuccess && name.Length() > 0, NS_ERROR_FAILURE);

  // The certificate must be able to serve: a handshake with it succeeds.
  // Otherwise it goes again, unless it is one already in use, and the
  // certificate in use stays.
  vemto::webserver::UniqueCert cert(PK11_FindCertFromNickname(name.get(), nullptr));
  if (!cert || !vemto::webserver::CanServe(cert.get())) {
    LOG4_ERROR(mLogger, "imported certificate %s cannot serve a TLS handshake", name.get());
    if (cert && !IsAmong(replaced, cert.get())) nsCertUtil::RemoveCert(cert.get(), true);
    return NS_ERROR_WEBSERVER_CONFLICT;
  }

  // Kept on disk before what it replaces goes; if it cannot be, the import
  // goes again.
  const nsresult rv = KeepState(true, name);
  if (NS_FAILED(rv)) {
    if (!IsAmong(replaced, cert.get())) nsCertUtil::RemoveCert(cert.get(), true);
    return rv;
  }
  vemto::webserver::RemoveReplaced(replaced, cert.get());
  return NS_OK;
}

nsresult nsWebserverCert::RefuseUnkeptInstall(const char* aWhat) {
  if (!vemto::core::NSSOnSessionDatabase()) return NS_OK;
  LOG4_ERROR(mLogger,
             "%s certificate not installed: this run's certificate database is in memory (the "
             "profile's could not be opened at the start), so it would be lost at the next start",
             aWhat);
  return NS_ERROR_WEBSERVER_NOT_KEPT;
}

void nsWebserverCert::UseInternalForThisRun() {
  std::lock_guard<std::mutex> guard(mStateLock);
  mExternalEnabled = false;
}

NS_IMETHODIMP nsWebserverCert::Uninstall() {
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return NS_ERROR_PREFS_OWNER_GONE;
  std::lock_guard<std::mutex> guard(mInstallLock);
  nsAutoCString externalNickname;
  bool externalEnabled = false;
  GetState(externalNickname, &externalEnabled);
  // The switch is kept before the certificate goes.
  nsresult rv = KeepState(false);
  if (NS_FAILED(rv)) return rv;
  if (externalEnabled) UninstallExternalLocked();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCert::UninstallExternal() {
  std::lock_guard<std::mutex> guard(mInstallLock);
  return UninstallExternalLocked();
}

nsresult nsWebserverCert::UninstallExternalLocked() {
  nsAutoCString externalNickname;
  bool externalEnabled = false;
  GetState(externalNickname, &externalEnabled);
  SECStatus s = nsCertUtil::RemoveCertFromDB(externalNickname.get(), true);
  NS_ENSURE_TRUE(s == SECSuccess, NS_ERROR_FAILURE);
  return NS_OK;
}

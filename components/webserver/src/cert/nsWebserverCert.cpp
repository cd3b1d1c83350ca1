#include "cert/nsWebserverCert.h"

#include <atomic>

#include <pk11pub.h>

#include "Log4Sequence.h"
#include "cert/nsWebserverCertStore.h"
#include "nsIPrefService.h"
#include "nsIPropertyBag.h"
#include "nsIWebserver.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/CertUtils.h"
#include "vemto/ClassInfo.h"
#include "vemto/NSSInit.h"
#include "vemto/PrefChange.h"

namespace {

// The server service.
constexpr nsCID kWebserverCID = NS_WEBSERVER_CID;

std::atomic<nsWebserverCert::ServerReloadFunction> sServerReload{nullptr};

}  // namespace

NS_IMPL_CLASSINFO(nsWebserverCert, "WebserverCert",
                  nsIClassInfo::SINGLETON | nsIClassInfo::THREADSAFE | nsIClassInfo::DOM_OBJECT |
                      nsIClassInfo::SINGLETON_CLASSINFO,
                  NS_WEBSERVERCERT_CID, nsIWebserverCert)
NS_IMPL_ISUPPORTS_CI(nsWebserverCert, nsIWebserverCert)

nsresult nsWebserverCert::Init() {
  mLogger = vemto::logservice::GetLogger("webserver");
  nsresult rv = NS_OK;
  mPrefs = do_GetService("@vemto/ipc/prefs;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return ReadPrefs();
}

nsresult nsWebserverCert::ReadPrefs() {
  // Missing preferences mean the internal certificate: reads may fail.
  nsCString name;
  char* value = nullptr;
  if (NS_SUCCEEDED(mPrefs->GetCharPref(kExternalNamePref, &value)) && value) name.Assign(value);
  NS_Free(value);
  bool enabled = false;
  if (NS_FAILED(mPrefs->GetBoolPref(kExternalEnabledPref, &enabled))) enabled = false;
  std::lock_guard<std::mutex> guard(mStateLock);
  mExternalNickname = name;
  mExternalEnabled = enabled;
  return NS_OK;
}

// One change of the process (vemto::PrefChange): the state in force is read
// inside it, so that a change of the same names kept meanwhile (through the
// remote preference service) is neither missed nor put back, and a failed
// save puts back what the change found; across the link the change goes to
// the player whole with its save. In the web-server process a change that
// cannot begin within the wait for the player changes nothing, the
// switch in force included, and answers not kept (NS_ERROR_PREFS_OWNER_GONE).
nsresult nsWebserverCert::KeepState(bool aExternalEnabled, const nsACString& aExternalNickname) {
  return KeepStateOf(aExternalEnabled, &aExternalNickname);
}

nsresult nsWebserverCert::KeepState(bool aExternalEnabled) {
  return KeepStateOf(aExternalEnabled, nullptr);
}

nsresult nsWebserverCert::KeepStateOf(bool aExternalEnabled, const nsACString* aExternalNickname) {
  if (vemto::core::NSSOnSessionDatabase()) {
    // This run's certificates are in a database in memory, as the start
    // could not open the profile's: the stored switch names what the
    // profile's database holds, which the next start opens again, so it
    // stays as kept and the change lives for this run only.
    std::lock_guard<std::mutex> guard(mStateLock);
    if (aExternalNickname) mExternalNickname = *aExternalNickname;
    mExternalEnabled = aExternalEnabled;
    return NS_OK;
  }
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return NS_ERROR_PREFS_OWNER_GONE;
  vemto::PrefChange change(mPrefs);
  change.Remember(kExternalNamePref);
  change.Remember(kExternalEnabledPref);
  // Read as ReadPrefs reads them: missing, the internal certificate.
  nsCString storedNickname;
  char* value = nullptr;
  if (NS_SUCCEEDED(mPrefs->GetCharPref(kExternalNamePref, &value)) && value)
    storedNickname.Assign(value);
  NS_Free(value);
  bool storedEnabled = false;
  if (NS_FAILED(mPrefs->GetBoolPref(kExternalEnabledPref, &storedEnabled))) storedEnabled = false;
  const nsCString nickname(aExternalNickname ? *aExternalNickname : storedNickname);
  nsresult rv = NS_OK;
  if (!storedNickname.Equals(nickname) || storedEnabled != aExternalEnabled) {
    rv = mPrefs->SetCharPref(kExternalNamePref, nickname.get());
    if (NS_SUCCEEDED(rv)) rv = mPrefs->SetBoolPref(kExternalEnabledPref, aExternalEnabled);
  }
  rv = change.Keep(rv);
  if (NS_FAILED(rv)) {
    // The file still names the certificates in use: so do the values.
    LOG4_ERROR(mLogger, "certificate state not saved (0x%08x)", unsigned(rv));
    return rv;
  }
  std::lock_guard<std::mutex> guard(mStateLock);
  mExternalNickname = nickname;
  mExternalEnabled = aExternalEnabled;
  return NS_OK;
}

void nsWebserverCert::GetState(nsACString& aExternalNickname, bool* aExternalEnabled) {
  std::lock_guard<std::mutex> guard(mStateLock);
  aExternalNickname = mExternalNickname;
  *aExternalEnabled = mExternalEnabled;
}

std::vector<vemto::webserver::UniqueCert> nsWebserverCert::CertsInUse() {
  nsAutoCString externalNickname;
  bool externalEnabled = false;
  GetState(externalNickname, &externalEnabled);
  std::vector<vemto::webserver::UniqueCert> certs =
      vemto::webserver::CertsWithNickname(kInternalNickname);
  if (externalEnabled) {
    for (auto& cert : vemto::webserver::CertsWithNickname(externalNickname.get()))
      certs.push_back(std::move(cert));
  }
  return certs;
}

NS_IMETHODIMP nsWebserverCert::GetNickname(nsACString& aNickname) {
  nsAutoCString external;
  bool enabled = false;
  GetState(external, &enabled);
  if (enabled)
    aNickname = external;
  else
    aNickname.Assign(kInternalNickname);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCert::GetExternalEnabled(bool* aEnabled) {
  NS_ENSURE_ARG_POINTER(aEnabled);
  nsAutoCString ignored;
  GetState(ignored, aEnabled);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverCert::GetInstalled(nsIPropertyBag** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsAutoCString nickname;
  GetNickname(nickname);
  vemto::webserver::UniqueCert cert(PK11_FindCertFromNickname(nickname.get(), nullptr));
  NS_ENSURE_TRUE(cert, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIWritablePropertyBag> bag;
  nsresult rv = nsCertUtil::serializeCert(cert->subjectName, cert.get(), true, getter_AddRefs(bag));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPropertyBag> result = do_QueryInterface(bag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  result.forget(aResult);
  return NS_OK;
}

void nsWebserverCert::SetServerReloadFunction(ServerReloadFunction aFunction) {
  sServerReload = aFunction;
}

nsresult nsWebserverCert::ReloadServer() {
  ServerReloadFunction reload = sServerReload;
  if (!reload) return NS_OK;
  nsCOMPtr<nsISupports> server = do_GetService(kWebserverCID);
  if (server) reload(server);  // what the reload yields does not undo the install
  return NS_OK;
}

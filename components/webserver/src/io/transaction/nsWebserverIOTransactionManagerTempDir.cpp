// Preparing a storage's temporary directory, where its transactions stage
// their writes.
#include <mutex>
#include <set>
#include <string>

#include "Log4Sequence.h"
#include "identity/nsWebserverCrypto.h"
#include "io/file/ConfinedPath.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/SetAside.h"
#include "nsIFileProtocolHandler.h"
#include "nsIIOService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr uint32_t kDirectoryPermissions = 0755;
constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

// Staging files are named by a decimal counter; nothing else in the
// directory is theirs to remove.
bool IsStagingName(const nsACString& aName) {
  if (aName.IsEmpty()) return false;
  for (uint32_t i = 0; i < aName.Length(); ++i) {
    if (aName.CharAt(i) < '0' || aName.CharAt(i) > '9') return false;
  }
  return true;
}

// The directories this process has emptied already: the storage tree is
// rebuilt many times, and open named transactions keep their staging
// files across a rebuild.
bool FirstPreparation(const std::string& aCanonicalPath) {
  static std::mutex lock;
  static std::set<std::string> prepared;
  std::lock_guard<std::mutex> guard(lock);
  return prepared.insert(aCanonicalPath).second;
}

void RemoveLeftStagingFiles(nsIFile* aDirectory) {
  nsCOMPtr<nsISimpleEnumerator> children;
  if (NS_FAILED(aDirectory->GetDirectoryEntries(getter_AddRefs(children)))) return;
  bool more = false;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    if (NS_FAILED(children->GetNext(getter_AddRefs(item)))) return;
    nsCOMPtr<nsIFile> child = do_QueryInterface(item);
    nsAutoCString name;
    if (!child || NS_FAILED(child->GetNativeLeafName(name)) || !IsStagingName(name)) continue;
    (void)child->Remove(true);
  }
}

// "/", the storage's own directory, one that holds it and one inside it
// would mix staging files with the storage's documents: the start-up
// clean-up would remove documents, and staged writes would be listed and
// served.
bool OverlapsStorage(const std::string& aTemporary, nsIFile* aBase, bool aBaseIsPrefix) {
  if (aTemporary == "/") return true;
  if (!aBase) return false;
  nsAutoCString basePath;
  if (NS_FAILED(aBase->GetNativePath(basePath))) return true;
  std::optional<std::string> base = vemto::webserver::CanonicalPath(basePath.get());
  if (!base) return true;
  return vemto::webserver::IsInside(aTemporary, *base) ||
         (!aBaseIsPrefix && vemto::webserver::IsInside(*base, aTemporary));
}

}  // namespace

nsresult nsWebserverIOTransactionManager::InitTempDir(const nsACString& aSpec, nsIFile* aBase,
                                                      nsIFile** aResult, bool aBaseIsPrefix) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIProtocolHandler> handler;
  rv = ioService->GetProtocolHandler("file", getter_AddRefs(handler));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFileProtocolHandler> fileHandler = do_QueryInterface(handler, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> directory;
  rv = fileHandler->GetFileFromURLSpec(aSpec, getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoCString path;
  rv = directory->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  std::optional<std::string> canonical = vemto::webserver::CanonicalPath(path.get());
  if (!canonical || OverlapsStorage(*canonical, aBase, aBaseIsPrefix)) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_ERROR(logger,
               "Refused as a temporary directory: %s (the root, or the storage's own, one that "
               "holds it or one inside it)",
               path.get());
    return NS_ERROR_INVALID_ARG;
  }

  bool exists = false;
  rv = directory->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    rv = directory->Create(nsIFile::DIRECTORY_TYPE, kDirectoryPermissions);
    NS_ENSURE_SUCCESS(rv, rv);
    (void)FirstPreparation(*canonical);
  } else if (FirstPreparation(*canonical)) {
    // What a change that did not finish moved aside goes back first.
    vemto::webserver::SetAside::SettleAll(directory);
    RemoveLeftStagingFiles(directory);
  }
  directory.forget(aResult);
  return NS_OK;
}

void nsWebserverIOTransactionManager::SettleStorage(nsIFile* aBase) {
  nsAutoCString path;
  if (!aBase || NS_FAILED(aBase->GetNativePath(path))) return;
  std::optional<std::string> canonical = vemto::webserver::CanonicalPath(path.get());
  if (!canonical || !FirstPreparation("storage:" + *canonical)) return;
  vemto::webserver::SetAside::SettleStorage(aBase);
}

nsresult nsWebserverIOTransactionManager::InitTempDir(const char* aPreference, nsIFile* aBase,
                                                      nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aPreference);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString spec;
  // pref: vemto.webserver.io.mount-points.<point>.<key>
  rv = vemto::webserver::ReadStringPref(prefs, aPreference, spec);
  NS_ENSURE_SUCCESS(rv, rv);
  return InitTempDir(spec, aBase, aResult);
}

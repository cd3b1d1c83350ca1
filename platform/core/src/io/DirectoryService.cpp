// The directory service: the well-known folders of the host (profile,
// temporary folder, run tree) by key, plus whatever callers define. The
// well-known folders are worked out on each request from the host
// environment, so a host (or a test) that sets it later is still followed.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIProperties.h"
#include "nsLocalFile.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {
namespace {

constexpr nsCID kDirectoryServiceCID = NS_DIRECTORY_SERVICE_CID;

// The folder of a well-known key, or an empty string when the key is not
// one or the host has not said where it is.
std::string WellKnownPath(const std::string& key) {
  const HostEnvironment& env = GetHostEnvironment();
  if (key == NS_APP_USER_PROFILE_50_DIR) return env.profileDir;
  if (key == NS_OS_TEMP_DIR) {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
  }
  if (key == NS_OS_CURRENT_PROCESS_DIR || key == NS_XPCOM_CURRENT_PROCESS_DIR ||
      key == NS_GRE_DIR || key == NS_APP_RES_DIR)
    return env.runTreeDir;
  if (key == NS_APP_DEFAULTS_50_DIR || key == NS_APP_PREF_DEFAULTS_50_DIR)
    return env.runTreeDir.empty() ? std::string() : env.runTreeDir + "/defaults";
  return std::string();
}

const char* const kWellKnownKeys[] = {NS_APP_USER_PROFILE_50_DIR,
                                      NS_OS_TEMP_DIR,
                                      NS_OS_CURRENT_PROCESS_DIR,
                                      NS_XPCOM_CURRENT_PROCESS_DIR,
                                      NS_GRE_DIR,
                                      NS_APP_RES_DIR,
                                      NS_APP_DEFAULTS_50_DIR,
                                      NS_APP_PREF_DEFAULTS_50_DIR};

class nsDirectoryService final : public nsIProperties {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROPERTIES

  nsDirectoryService() = default;

 private:
  ~nsDirectoryService() = default;

  std::mutex mLock;
  std::map<std::string, nsCOMPtr<nsISupports>> mDefined;  // what callers set
};

NS_IMPL_ISUPPORTS(nsDirectoryService, nsIProperties)

NS_IMETHODIMP nsDirectoryService::Get(const char* aProp, const nsIID& aIID, void** aResult) {
  if (!aProp || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsISupports> value;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mDefined.find(aProp);
    if (it != mDefined.end()) value = it->second;
  }
  nsCOMPtr<nsIFile> file = do_QueryInterface(value);
  if (value && !file) return value->QueryInterface(aIID, aResult);
  if (!file) {
    std::string path = WellKnownPath(aProp);
    if (path.empty()) return NS_ERROR_FAILURE;
    nsresult rv =
        NS_NewNativeLocalFile(nsDependentCString(path.c_str()), true, getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;
    return file->QueryInterface(aIID, aResult);
  }
  // Every caller gets its own copy: one that appends to it changes nobody else's.
  nsCOMPtr<nsIFile> copy;
  nsresult rv = file->Clone(getter_AddRefs(copy));
  if (NS_FAILED(rv)) return rv;
  return copy->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsDirectoryService::Set(const char* aProp, nsISupports* aValue) {
  if (!aProp || !aValue) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  // A defined key stays until it is undefined, so two callers cannot
  // silently overwrite each other; well-known keys may be overridden.
  if (mDefined.count(aProp)) return NS_ERROR_FAILURE;
  mDefined[aProp] = aValue;
  return NS_OK;
}

NS_IMETHODIMP nsDirectoryService::Has(const char* aProp, bool* aResult) {
  if (!aProp || !aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = mDefined.count(aProp) > 0 || !WellKnownPath(aProp).empty();
  return NS_OK;
}

NS_IMETHODIMP nsDirectoryService::Undefine(const char* aProp) {
  if (!aProp) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mDefined.find(aProp);
  if (it == mDefined.end()) return NS_ERROR_FAILURE;
  removed = std::move(it->second);
  mDefined.erase(it);
  return NS_OK;
}

NS_IMETHODIMP nsDirectoryService::GetKeys(uint32_t* aCount, char*** aKeys) {
  if (!aCount || !aKeys) return NS_ERROR_NULL_POINTER;
  *aCount = 0;
  *aKeys = nullptr;
  std::map<std::string, bool> keys;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& entry : mDefined) keys[entry.first] = true;
  }
  for (const char* key : kWellKnownKeys)
    if (!WellKnownPath(key).empty()) keys[key] = true;
  auto** out = static_cast<char**>(NS_Alloc(sizeof(char*) * (keys.size() ? keys.size() : 1)));
  if (!out) return NS_ERROR_OUT_OF_MEMORY;
  uint32_t n = 0;
  for (const auto& entry : keys) {
    out[n] = NS_strdup(entry.first.c_str());
    if (!out[n]) {
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(n, out);
      return NS_ERROR_OUT_OF_MEMORY;
    }
    ++n;
  }
  *aCount = n;
  *aKeys = out;
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kDirectoryServiceCID, NS_DIRECTORY_SERVICE_CONTRACTID,
                    vemto::MakeEachTime<nsDirectoryService>);

}  // namespace vemto::core

nsresult NS_GetSpecialDirectory(const char* aKey, nsIFile** aResult) {
  if (!aKey || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIProperties> service = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!service) return NS_ERROR_SERVICE_NOT_AVAILABLE;
  return service->Get(aKey, NS_GET_IID(nsIFile), reinterpret_cast<void**>(aResult));
}

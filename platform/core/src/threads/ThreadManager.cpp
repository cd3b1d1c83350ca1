// "@mozilla.org/thread-manager;1": the NS_* thread functions behind an interface.
#include "nsIThreadManager.h"
#include "nsThreadUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {

namespace {

constexpr nsCID kThreadManagerCID = NS_THREADMANAGER_CID;

// Holds no state of its own, so every instance is equivalent.
class ThreadManager final : public nsIThreadManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITHREADMANAGER

 private:
  ~ThreadManager() = default;
};

NS_IMPL_ISUPPORTS(ThreadManager, nsIThreadManager)

NS_IMETHODIMP ThreadManager::NewThread(uint32_t /*creationFlags*/, nsIThread** result) {
  return NS_NewThread(result);
}

NS_IMETHODIMP ThreadManager::GetMainThread(nsIThread** result) { return NS_GetMainThread(result); }

NS_IMETHODIMP ThreadManager::GetCurrentThread(nsIThread** result) {
  return NS_GetCurrentThread(result);
}

NS_IMETHODIMP ThreadManager::GetIsMainThread(bool* result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = NS_IsMainThread();
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kThreadManagerCID, NS_THREADMANAGER_CONTRACTID,
                    vemto::MakeEachTime<ThreadManager>);

}  // namespace vemto::core

// "@mozilla.org/toolkit/app-startup;1": whether the application is shutting
// down. One instance per Startup, listening for "quit-application" from the
// start (it is made by the lifecycle hook, not on first request, because
// nobody may ask for it before the topic is sent).
#include <atomic>
#include <cstring>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsIAppStartup.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/BuiltinClasses.h"

namespace vemto::core {

namespace {

constexpr nsCID kAppStartupCID = NS_APPSTARTUP_CID;
constexpr char kQuitTopic[] = "quit-application";

class AppStartup final : public nsIAppStartup, public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIAPPSTARTUP
  NS_DECL_NSIOBSERVER

 private:
  ~AppStartup() = default;

  std::atomic<bool> mShuttingDown{false};
  std::atomic<uint32_t> mQuitMode{0};
};

NS_IMPL_ISUPPORTS(AppStartup, nsIAppStartup, nsIObserver)

NS_IMETHODIMP AppStartup::GetShuttingDown(bool* result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = mShuttingDown.load();
  return NS_OK;
}

// Only recorded: the host's event loop decides when the process stops.
NS_IMETHODIMP AppStartup::Quit(uint32_t mode) {
  mQuitMode.store(mode);
  return NS_OK;
}

NS_IMETHODIMP AppStartup::Observe(nsISupports*, const char* topic, const char16_t*) {
  if (topic && std::strcmp(topic, kQuitTopic) == 0) mShuttingDown.store(true);
  return NS_OK;
}

std::mutex gLock;
RefPtr<AppStartup> gInstance;
nsCOMPtr<nsIObserverService> gObservers;  // kept: no service is handed out during shutdown

nsresult AppStartupConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  RefPtr<AppStartup> instance;
  {
    std::lock_guard<std::mutex> guard(gLock);
    instance = gInstance;
  }
  if (!instance) return NS_ERROR_NOT_AVAILABLE;
  return instance->QueryInterface(iid, result);
}

void StartAppStartup() {
  RefPtr<AppStartup> instance = new AppStartup();
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  if (observers) observers->AddObserver(instance, kQuitTopic, false);
  std::lock_guard<std::mutex> guard(gLock);
  gInstance = instance;
  gObservers = observers;
}

void StopAppStartup() {
  RefPtr<AppStartup> instance;
  nsCOMPtr<nsIObserverService> observers;
  {
    std::lock_guard<std::mutex> guard(gLock);
    instance = std::move(gInstance);
    observers = std::move(gObservers);
  }
  if (observers && instance) observers->RemoveObserver(instance, kQuitTopic);
}

VEMTO_BUILTIN_LIFECYCLE(StartAppStartup, StopAppStartup);

}  // namespace

VEMTO_BUILTIN_CLASS(kAppStartupCID, NS_APPSTARTUP_CONTRACTID, AppStartupConstructor);

}  // namespace vemto::core

// "@vemto/system/systemmanager;1": the device's adapters as the components
// see them. The IP adapters are the system's: every network interface of the
// process's network namespace (getifaddrs, with the operational status from
// /sys/class/net), or the list a test scripted. The other kinds (display,
// audio, LAN, WLAN, WWAN, DVB, capture, serial) are stand-ins kept in the
// device root (standins/).
//
// The service object keeps no state: the adapter override and the listener
// registrations are process-wide, so that the cached service and the test
// hooks see the same ones, and they are dropped at the platform's shutdown
// (the manager holds its listeners strongly; whoever forgets to remove one
// would otherwise keep it alive for good).
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "SystemManagerAdapters.h"
#include "TestSeams.h"
#include "mozilla/RefPtr.h"
#include "nsArray.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIArray.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterListener.h"
#include "nsISystemManager.h"
#include "nsThreadUtils.h"
#include "standins/Availability.h"
#include "standins/StandInAdapters.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"
#include "vemto/TestSeam.h"

namespace {

using vemto::sysmgr::AdapterInfo;

constexpr nsCID kSystemManagerCID = NS_SYSTEMMANAGER_CID;

struct SharedState {
  std::mutex lock;
  std::optional<std::vector<AdapterInfo>> scripted;
  std::vector<nsCOMPtr<nsISystemAdapterListener>> listeners;
};

SharedState& State() {
  static SharedState* state = new SharedState();  // outlives static destructors
  return *state;
}

std::vector<AdapterInfo> CurrentAdapters() {
  {
    std::lock_guard<std::mutex> hold(State().lock);
    if (State().scripted) return *State().scripted;
  }
  return vemto::sysmgr::ReadSystemAdapters();
}

class SystemManager final : public nsISystemManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISYSTEMMANAGER

 private:
  nsresult List(const nsIID& aIid, const nsACString& aType, const nsACString& aName,
                const nsACString& aLocation, nsIArray** aResult);
  ~SystemManager() = default;
};

NS_IMPL_ISUPPORTS(SystemManager, nsISystemManager)

NS_IMETHODIMP SystemManager::AddAdapterListener(nsISystemAdapterListener* aListener) {
  if (!aListener) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(State().lock);
  auto& listeners = State().listeners;
  if (std::find(listeners.begin(), listeners.end(), aListener) == listeners.end())
    listeners.emplace_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP SystemManager::RemoveAdapterListener(nsISystemAdapterListener* aListener) {
  if (!aListener) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsISystemAdapterListener> removed;  // released after the lock
  std::lock_guard<std::mutex> hold(State().lock);
  auto& listeners = State().listeners;
  auto found = std::find(listeners.begin(), listeners.end(), aListener);
  if (found == listeners.end()) return NS_ERROR_FAILURE;
  removed = std::move(*found);
  listeners.erase(found);
  return NS_OK;
}

bool IsSystemKind(const nsIID& aIid) {
  return aIid.Equals(NS_GET_IID(nsISystemAdapterIP)) || aIid.Equals(NS_GET_IID(nsISystemAdapter));
}

NS_IMETHODIMP SystemManager::RefreshAdapters(const nsIID& aIid) {
  // Lists are read afresh at every request, so there is nothing to refresh;
  // only the kind is checked.
  if (!IsSystemKind(aIid) && !vemto::standin::KindOf(aIid)) return NS_ERROR_NO_INTERFACE;
  return NS_OK;
}

NS_IMETHODIMP SystemManager::GetAdaptersByIId(const nsIID& aIid, nsIArray** aResult) {
  return List(aIid, EmptyCString(), EmptyCString(), EmptyCString(), aResult);
}

NS_IMETHODIMP SystemManager::GetAdaptersByIIdAndNames(const nsIID& aIid, const nsACString& aType,
                                                      const nsACString& aName,
                                                      const nsACString& aLocation,
                                                      nsIArray** aResult) {
  return List(aIid, aType, aName, aLocation, aResult);
}

nsresult SystemManager::List(const nsIID& aIid, const nsACString& aType, const nsACString& aName,
                             const nsACString& aLocation, nsIArray** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!IsSystemKind(aIid))
    return vemto::standin::ListAdapters(aIid, aType, aName, aLocation, aResult);
  RefPtr<nsArray> array = new nsArray();
  // The system's interfaces have a name only: a type or location asked for
  // matches none of them.
  bool anyMatches = aType.IsEmpty() && aLocation.IsEmpty();
  for (const auto& info : CurrentAdapters()) {
    if (!anyMatches || (!aName.IsEmpty() && !aName.Equals(info.name.c_str()))) continue;
    nsCOMPtr<nsISystemAdapterIP> adapter = vemto::sysmgr::MakeAdapter(info);
    nsresult rv = array->AppendElement(adapter, false);
    if (NS_FAILED(rv)) return rv;
  }
  *aResult = static_cast<nsIMutableArray*>(array.forget().take());
  return NS_OK;
}

void DropSharedState() {
  std::vector<nsCOMPtr<nsISystemAdapterListener>> listeners;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    listeners.swap(State().listeners);
    State().scripted.reset();
  }
  // Released here, outside the lock: a listener's destructor may call back.
}

}  // namespace

VEMTO_STANDIN_CLASS(kSystemManagerCID, NS_SYSTEMMANAGER_CONTRACTID, SystemManager);
VEMTO_BUILTIN_LIFECYCLE(nullptr, DropSharedState);

namespace vemto::services {

VEMTO_TEST_SEAM void ScriptSystemAdapters(std::optional<std::vector<AdapterInfo>> adapters) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().scripted = std::move(adapters);
}

VEMTO_TEST_SEAM void NotifyAdapterListeners(const AdapterInfo& info, AdapterChange change) {
  std::vector<nsCOMPtr<nsISystemAdapterListener>> listeners;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    listeners = State().listeners;
  }
  nsCOMPtr<nsISystemAdapterIP> adapter = vemto::sysmgr::MakeAdapter(info);
  for (const auto& listener : listeners) {
    switch (change) {
      case AdapterChange::Added:
        listener->OnAdapterAdded(adapter);
        break;
      case AdapterChange::Removed:
        listener->OnAdapterRemoved(adapter);
        break;
      case AdapterChange::Modified:
        listener->OnAdapterModified(adapter);
        break;
    }
  }
}

VEMTO_TEST_SEAM bool HasAdapterListener(nsISystemAdapterListener* listener) {
  std::lock_guard<std::mutex> hold(State().lock);
  const auto& listeners = State().listeners;
  return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

}  // namespace vemto::services

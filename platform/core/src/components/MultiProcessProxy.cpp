#include "vemto/MultiProcessProxy.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsError.h"
#include "vemto/HostEnvironment.h"

namespace {

// A depth rather than a flag: the local instance's own initialisation may
// make another stand-in on the same thread.
thread_local unsigned tStandInDepth = 0;

struct StandInScope {
  StandInScope() { ++tStandInDepth; }
  ~StandInScope() { --tStandInDepth; }
  StandInScope(const StandInScope&) = delete;
  StandInScope& operator=(const StandInScope&) = delete;
};

struct Forwarder {
  std::string contract;
  nsIID iid;
  vemto::ProxyForwarderMaker maker;
};

// Leaked on purpose: modules unregister from their unload step, which may
// run after static destructors have begun.
std::mutex& Lock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::vector<Forwarder>& Forwarders() {
  static auto* forwarders = new std::vector<Forwarder>();
  return *forwarders;
}
std::shared_ptr<vemto::OtherProcess>& Other() {
  static auto* other = new std::shared_ptr<vemto::OtherProcess>();
  return *other;
}

std::shared_ptr<vemto::OtherProcess> CurrentOther() {
  std::lock_guard<std::mutex> hold(Lock());
  return Other();
}

vemto::ProxyForwarderMaker FindMaker(const char* aContractID, const nsIID& aIID) {
  std::lock_guard<std::mutex> hold(Lock());
  for (const Forwarder& f : Forwarders())
    if (f.contract == aContractID && f.iid.Equals(aIID)) return f.maker;
  return nullptr;
}

}  // namespace

nsresult nsCreateMultiProcessProxy(const char* aContractID, const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!aContractID) return NS_ERROR_INVALID_ARG;
  std::shared_ptr<vemto::OtherProcess> other = CurrentOther();
  // A forwarder made while the web-server process is away reaches the one
  // started in its place: each of its calls asks for the current process.
  if ((other && other->IsConnected()) || vemto::GetHostEnvironment().hasWebServerProcess) {
    if (vemto::ProxyForwarderMaker maker = FindMaker(aContractID, aIID))
      return maker(aIID, aResult);
  }
  // Through the factory rather than the service manager: the factory that
  // asks for the proxy is usually being run by the service manager for this
  // very contract on this thread, and a second service request for it would
  // be refused. A singleton factory answers its one instance either way.
  StandInScope scope;
  return CallCreateInstance(aContractID, nullptr, aIID, aResult);
}

namespace vemto {

bool IsMakingLocalStandInForProxy() { return tStandInDepth > 0; }

nsresult RegisterProxyForwarder(const char* aContractID, const nsIID& aIID,
                                ProxyForwarderMaker aMaker) {
  if (!aContractID || !aMaker) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(Lock());
  for (Forwarder& f : Forwarders()) {
    if (f.contract == aContractID && f.iid.Equals(aIID)) {
      f.maker = aMaker;
      return NS_OK;
    }
  }
  Forwarders().push_back(Forwarder{aContractID, aIID, aMaker});
  return NS_OK;
}

void UnregisterProxyForwarder(const char* aContractID, const nsIID& aIID) {
  if (!aContractID) return;
  std::lock_guard<std::mutex> hold(Lock());
  auto& all = Forwarders();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->contract == aContractID && it->iid.Equals(aIID)) {
      all.erase(it);
      return;
    }
  }
}

bool IsForwardedInterface(const char* aContractID, const nsIID& aIID) {
  return aContractID && FindMaker(aContractID, aIID) != nullptr;
}

void SetOtherProcess(std::shared_ptr<OtherProcess> aOther) {
  std::shared_ptr<OtherProcess> previous;  // released outside the lock
  std::lock_guard<std::mutex> hold(Lock());
  previous = std::exchange(Other(), std::move(aOther));
}

nsresult InvokeInOtherProcess(const char* aContractID, const nsIID& aIID, uint16_t aMethodIndex,
                              uint32_t aParamCount, nsXPTCVariant* aParams) {
  std::shared_ptr<OtherProcess> other = CurrentOther();
  if (!other || !other->IsConnected()) return NS_ERROR_NOT_AVAILABLE;
  return other->Invoke(aContractID, aIID, aMethodIndex, aParamCount, aParams);
}

}  // namespace vemto

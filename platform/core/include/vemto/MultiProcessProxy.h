// The proxy through which the player process calls a service that lives in
// the web-server process, and what the platform's channel between the two
// host processes plugs in underneath it.
//
// A component that owns an interface registers a forwarding object for it
// when it loads. With the other process connected, the proxy is that
// object: each method call is run by the other process's instance of the
// service (on its main thread) and answered here. A player that has a
// web-server process (HostEnvironment::hasWebServerProcess) gets that object
// even while the process is down or not yet up: the service has one owner,
// and its calls fail (NS_ERROR_NOT_AVAILABLE) until a process is there to
// take them. With no other process at all, the proxy is the local instance
// of the service instead. This is the one place that makes that choice.
#ifndef VEMTO_MULTIPROCESSPROXY_H
#define VEMTO_MULTIPROCESSPROXY_H

#include <cstdint>
#include <memory>

#include "nsID.h"
#include "nscore.h"

struct nsXPTCVariant;

// Makes a proxy for the service `aContractID`, asked for as `aIID`, into
// `aResult`. Each call makes a new proxy. Answers a failure (and null) when
// none can be made.
nsresult nsCreateMultiProcessProxy(const char* aContractID, const nsIID& aIID, void** aResult);

namespace vemto {

// True on the calling thread while the proxy asks the factory of the
// contract for its local instance. A factory that would answer a proxy
// (because the service is configured to live in the other process) answers
// its local instance while this is true, instead of asking for a proxy again.
bool IsMakingLocalStandInForProxy();

// Makes a new forwarding object for one (contract, interface) pair; it
// answers `aIID` (the registered interface) into `aResult`.
using ProxyForwarderMaker = nsresult (*)(const nsIID& aIID, void** aResult);

// Registers the forwarding object of (contract, interface). Only registered
// pairs are ever run for the other process. A module that registers
// unregisters when it unloads.
nsresult RegisterProxyForwarder(const char* aContractID, const nsIID& aIID,
                                ProxyForwarderMaker aMaker);
void UnregisterProxyForwarder(const char* aContractID, const nsIID& aIID);
bool IsForwardedInterface(const char* aContractID, const nsIID& aIID);

// The other host process as the platform's channel offers it.
class OtherProcess {
 public:
  virtual ~OtherProcess() = default;
  virtual bool IsConnected() const = 0;
  // Runs method `aMethodIndex` of `aIID` on the other process's service
  // `aContractID` with the slots `aParams` (filled as for
  // NS_InvokeByIndexVemto) and writes its out-values back into them.
  virtual nsresult Invoke(const char* aContractID, const nsIID& aIID, uint16_t aMethodIndex,
                          uint32_t aParamCount, nsXPTCVariant* aParams) = 0;
};

// The topic the player's observer service gives on its main thread once a
// web-server process it started again (the last one ended unasked) is
// ready: a service that had the old one do something at start asks the new
// one.
inline constexpr char kWebServerProcessRestartedTopic[] = "vemto-web-server-process-restarted";

// Installs (or, with null, removes) the other process.
void SetOtherProcess(std::shared_ptr<OtherProcess> aOther);

// What a forwarding object's methods call: the call in the other process, or
// NS_ERROR_NOT_AVAILABLE at once when there is none (any more).
nsresult InvokeInOtherProcess(const char* aContractID, const nsIID& aIID, uint16_t aMethodIndex,
                              uint32_t aParamCount, nsXPTCVariant* aParams);

}  // namespace vemto

#endif

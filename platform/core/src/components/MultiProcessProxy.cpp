#include "vemto/MultiProcessProxy.h"

#include "nsComponentManagerUtils.h"
#include "nsError.h"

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

}  // namespace

nsresult nsCreateMultiProcessProxy(const char* aContractID, const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!aContractID) return NS_ERROR_INVALID_ARG;
  // Through the factory rather than the service manager: the factory that
  // asks for the proxy is usually being run by the service manager for this
  // very contract on this thread, and a second service request for it would
  // be refused. A singleton factory answers its one instance either way.
  StandInScope scope;
  return CallCreateInstance(aContractID, nullptr, aIID, aResult);
}

namespace vemto {

bool IsMakingLocalStandInForProxy() { return tStandInDepth > 0; }

}  // namespace vemto

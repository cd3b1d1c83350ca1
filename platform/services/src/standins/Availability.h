// Lets the tests take a platform class away (vemto/DeviceStandInsTesting.h):
// constructors of the stand-ins go through UnlessUnavailable.
#ifndef VEMTO_STANDINAVAILABILITY_H
#define VEMTO_STANDINAVAILABILITY_H

#include <string>

#include "nsError.h"
#include "nsID.h"
#include "nsISupports.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto {

bool IsClassUnavailable(const nsCID& cid);

// Where the restart service writes its time-stamped lines.
std::string DeviceRestartLog();

template <const nsCID& Cid, nsresult (*Make)(nsISupports*, const nsIID&, void**)>
nsresult UnlessUnavailable(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  if (IsClassUnavailable(Cid)) {
    if (aResult) *aResult = nullptr;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return Make(aOuter, aIID, aResult);
}

}  // namespace vemto

// Registers a stand-in class made afresh for each request, unless a test
// took it away.
#define VEMTO_STANDIN_CLASS(cid, contract, Class) \
  VEMTO_BUILTIN_CLASS(cid, contract, (vemto::UnlessUnavailable<cid, vemto::MakeEachTime<Class>>))

#endif

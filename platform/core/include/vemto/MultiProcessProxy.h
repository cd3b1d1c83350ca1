// The proxy through which a process other than the web-server process calls
// a service that lives in the web-server process.
//
// The two-process mode is not there yet, so no proxy can reach another
// process: the stand-in answers the local instance of the service instead.
// This is the one place that makes that choice; the real proxy replaces it
// here without its callers changing.
#ifndef VEMTO_MULTIPROCESSPROXY_H
#define VEMTO_MULTIPROCESSPROXY_H

#include "nsID.h"
#include "nscore.h"

// Makes a proxy for the service `aContractID`, asked for as `aIID`, into
// `aResult`. Each call makes a new proxy. Answers a failure (and null) when
// none can be made.
nsresult nsCreateMultiProcessProxy(const char* aContractID, const nsIID& aIID, void** aResult);

namespace vemto {

// True on the calling thread while the stand-in asks the factory of the
// contract for its local instance. A factory that would answer a proxy
// (because the service is configured to live in the other process) answers
// its local instance while this is true, instead of asking for a proxy
// again. Always false once the real proxy exists.
bool IsMakingLocalStandInForProxy();

}  // namespace vemto

#endif

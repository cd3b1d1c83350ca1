// The IP adapters of the platform's system manager and their address
// entries, as lists.
#ifndef VEMTO_GLUE_SYSTEMADAPTERS_H
#define VEMTO_GLUE_SYSTEMADAPTERS_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsISystemAdapterAddress.h"
#include "nsISystemAdapterIP.h"
#include "nsISystemManager.h"

namespace vemto {

// The IP adapters aSystem hands out now, in its order. Any failing call
// fails the whole list: a partial walk would silently miss adapters.
nsresult GetIPAdapters(nsISystemManager* aSystem,
                       std::vector<nsCOMPtr<nsISystemAdapterIP>>& aAdapters);

// The address entries of one adapter, in its order; failing as a whole too.
nsresult GetAdapterAddresses(nsISystemAdapterIP* aAdapter,
                             std::vector<nsCOMPtr<nsISystemAdapterAddress>>& aAddresses);

}  // namespace vemto

#endif

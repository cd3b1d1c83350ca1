// Operations of the hub's interfaces that later work builds; until then
// they answer NS_ERROR_NOT_IMPLEMENTED and change nothing.
#include "hub/nsRadioHub.h"

#define HUB_NOT_YET(signature) \
  NS_IMETHODIMP nsRadioHub::signature { return NS_ERROR_NOT_IMPLEMENTED; }

HUB_NOT_YET(Notify(nsITimer*))

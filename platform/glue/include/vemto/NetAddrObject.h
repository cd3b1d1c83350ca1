// The script-visible object of a network address (nsINetAddr), made from
// NSPR's record of it.
#ifndef VEMTO_GLUE_NETADDROBJECT_H
#define VEMTO_GLUE_NETADDROBJECT_H

#include <prio.h>

#include "nsINetAddr.h"

// A new object holding a copy of the address; NS_ERROR_NULL_POINTER without
// an address or out-parameter.
nsresult NS_NewNsINetAddr(const PRNetAddr* aAddress, nsINetAddr** aResult);

#endif

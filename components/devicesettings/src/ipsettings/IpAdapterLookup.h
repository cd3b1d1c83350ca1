// The network adapter an area works on, looked up afresh for every call so
// that a change of the device's adapters takes effect at once.
#ifndef DEVICESETTINGS_IPSETTINGS_IPADAPTERLOOKUP_H
#define DEVICESETTINGS_IPSETTINGS_IPADAPTERLOOKUP_H

#include "nsISystemAdapterIP.h"

namespace vemto::devicesettings {

// Which adapters: the first wired, wireless or mobile one; name servers are
// those of the first wired adapter, or of the first of the system's IP
// adapters when there is no list of wired ones.
enum class IpAdapterKind { Lan, Wlan, Wwan, Dns };

// The first adapter of that kind, or the adapter of the same kind that its
// successor query names. NS_ERROR_UNEXPECTED without a system manager,
// NS_ERROR_FAILURE without a list, the list's own failure for its first
// element. Logs nothing.
nsresult GetIpAdapter(IpAdapterKind aKind, nsISystemAdapterIP** aAdapter);

}  // namespace vemto::devicesettings

#endif

// Test hooks of the system manager ("@vemto/system/systemmanager;1"):
// replace the adapters read from the system with scripted ones, tell the
// registered adapter listeners about a change, and move a test process into
// a private network namespace so that real sockets can be bound to addresses
// the test chooses without touching the machine's interfaces.
#ifndef VEMTO_SYSTEMMANAGERTESTING_H
#define VEMTO_SYSTEMMANAGERTESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "nscore.h"

class nsISystemAdapterListener;

namespace vemto {

struct FakeSystemAdapter {
  std::string name;
  uint32_t interfaceIndex = 0;
  // ifOperStatus of RFC 2863 (1 up, 2 down).
  int32_t operStatus = 1;
  // Numeric IPv4 or IPv6 texts, optionally with "/prefix".
  std::vector<std::string> addresses;
};

// From now on the IP adapters are exactly these, in this order, until
// RestoreSystemAdapters or the platform's shutdown. Returns
// NS_ERROR_INVALID_ARG, and changes nothing, when an address is not numeric.
nsresult ReplaceSystemAdapters(const std::vector<FakeSystemAdapter>& adapters);
// Back to the adapters of the system.
void RestoreSystemAdapters();

enum class SystemAdapterChange { Added, Removed, Modified };

// Tells every registered adapter listener, on the main thread, that this
// adapter changed: at once when called on the main thread, else posted
// there. The adapter object handed out reports the given description.
nsresult NotifySystemAdapterChange(const FakeSystemAdapter& adapter, SystemAdapterChange change);

bool IsSystemAdapterListenerRegistered(nsISystemAdapterListener* listener);

// Moves the calling process into a new user and network namespace of its
// own (it must still be single-threaded: call it before anything starts a
// thread), brings its loopback interface up with multicast enabled and adds
// `extraAddresses` (numeric "addr/prefix" texts, IPv4 or IPv6) to it.
// Returns false with the reason in *whyNot when the system does not allow
// it. Later calls return the first call's result without doing anything.
bool EnterPrivateNetworkNamespace(const std::vector<std::string>& extraAddresses,
                                  std::string* whyNot);

}  // namespace vemto

#endif

// The IP adapters of the system manager: plain descriptions read from the
// system (or scripted by tests) and the immutable component objects that
// hand them out.
#ifndef VEMTO_SYSTEMMANAGERADAPTERS_H
#define VEMTO_SYSTEMMANAGERADAPTERS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mozilla/AlreadyAddRefed.h"
#include "nsISystemAdapterIP.h"

namespace vemto::sysmgr {

struct AddressInfo {
  bool ipv6 = false;
  // Network order; IPv4 uses the first four bytes.
  std::array<uint8_t, 16> bytes{};
  uint32_t prefixLength = 0;
};

struct AdapterInfo {
  std::string name;
  uint32_t interfaceIndex = 0;
  int32_t operStatus = nsISystemAdapterIP::IfOperStatusDown;
  std::vector<AddressInfo> addresses;  // IPv4 first, then IPv6
};

// Parses "addr" or "addr/prefix" (numeric only); false when it is neither
// an IPv4 nor an IPv6 address or the prefix is out of range.
bool ParseAddress(const std::string& text, AddressInfo* out);

// The network interfaces of the calling process's network namespace, in
// the system's order, loopback included.
std::vector<AdapterInfo> ReadSystemAdapters();

// A snapshot object answering nsISystemAdapterIP and nsISystemAdapter.
already_AddRefed<nsISystemAdapterIP> MakeAdapter(const AdapterInfo& info);

}  // namespace vemto::sysmgr

#endif

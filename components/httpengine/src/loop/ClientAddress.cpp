/*
 * Reduces a peer address to a 16-byte key that starts zeroed, so a family other than IPv4 or IPv6
 * yields all zeros.
 */
#include "loop/ClientAddress.h"

#include <algorithm>
#include <cstring>

namespace vemto::httpengine {

namespace {

bool IsIPv4Mapped(const ClientAddress& aAddress) {
  return std::all_of(aAddress.begin(), aAddress.begin() + 10, [](uint8_t b) { return b == 0; }) &&
         aAddress[10] == 0xff && aAddress[11] == 0xff;
}

}  // namespace

ClientAddress ClientAddressOf(const mozilla::net::NetAddr& aPeer) {
  ClientAddress address{};
  if (aPeer.raw.family == mozilla::net::kNetAddrFamilyInet6) {
    std::memcpy(address.data(), aPeer.inet6.ip, address.size());
    // A mapped address keeps its low half, since bytes 12 to 15 hold the IPv4 address; clearing
    // them would merge all such clients.
    if (!IsIPv4Mapped(address)) std::fill(address.begin() + 8, address.end(), 0);
  } else if (aPeer.raw.family == mozilla::net::kNetAddrFamilyInet) {
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &aPeer.inet.ip, 4);
  }
  return address;
}

}  // namespace vemto::httpengine

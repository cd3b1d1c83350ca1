// The host's network-address record and its conversions to and from NSPR's
// PRNetAddr. Ports are kept in network byte order in both, as NSPR does.
#ifndef VEMTO_NETADDR_H
#define VEMTO_NETADDR_H

#include <prio.h>

#include <cstdint>

namespace mozilla::net {

// Room for a local socket's path, its terminating zero included (the size of
// sun_path on Linux).
constexpr size_t kNetAddrLocalPathSize = 104;

union NetAddr {
  struct {
    uint16_t family;
    char data[14];
  } raw;
  struct {
    uint16_t family;
    uint16_t port;
    uint32_t ip;
  } inet;
  struct {
    uint16_t family;
    uint16_t port;
    uint32_t flowinfo;
    uint8_t ip[16];
    uint32_t scope_id;
  } inet6;
  struct {
    uint16_t family;
    char path[kNetAddrLocalPathSize];
  } local;
};

// Families as NSPR numbers them, so a record can be compared with either.
constexpr uint16_t kNetAddrFamilyUnspecified = 0;
constexpr uint16_t kNetAddrFamilyInet = PR_AF_INET;
constexpr uint16_t kNetAddrFamilyInet6 = PR_AF_INET6;
constexpr uint16_t kNetAddrFamilyLocal = PR_AF_LOCAL;

// Copies the fields of the address's family; other families leave `out`
// zeroed with the unspecified family. Local paths are cut to fit and always
// end with a zero byte.
void PRNetAddrToNetAddr(const PRNetAddr* in, NetAddr* out);
void NetAddrToPRNetAddr(const NetAddr* in, PRNetAddr* out);

}  // namespace mozilla::net

#endif

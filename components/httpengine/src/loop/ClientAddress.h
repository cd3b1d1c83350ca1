// Who a client is for the shares one client may take of the server: the
// workers its bodies hold and the lock table's bytes. An IPv4 client is its
// address, and the same client when it comes as an IPv4-mapped IPv6 one.
// An IPv6 client is its /64 network: one host is given a /64 and may take
// any address in it, so counting each address would give it as many shares
// as it cares to take.
#ifndef HTTPENGINE_LOOP_CLIENTADDRESS_H
#define HTTPENGINE_LOOP_CLIENTADDRESS_H

#include <array>
#include <cstdint>

#include "vemto/NetAddr.h"

namespace vemto::httpengine {

// An IPv4 client in its IPv4-mapped IPv6 form, an IPv6 one with the low 64
// bits of its address cleared; any other family (none on a TCP listener)
// is one client.
using ClientAddress = std::array<uint8_t, 16>;
ClientAddress ClientAddressOf(const mozilla::net::NetAddr& peer);

}  // namespace vemto::httpengine

#endif

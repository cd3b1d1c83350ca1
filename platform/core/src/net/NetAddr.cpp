#include "vemto/NetAddr.h"

#include <cstring>

namespace mozilla::net {

namespace {

// Copies a zero-terminated path into a buffer of `size`, cutting it so the
// result always ends with a zero byte: a path that arrives without one (a
// full sun_path) must not be read past its buffer later.
void CopyPath(char* to, size_t size, const char* from, size_t fromSize) {
  size_t length = strnlen(from, fromSize);
  if (length >= size) length = size - 1;
  memcpy(to, from, length);
  to[length] = '\0';
}

// The two records name their IPv6 part differently.
const auto& Inet6(const PRNetAddr& aAddress) { return aAddress.ipv6; }
auto& Inet6(PRNetAddr& aAddress) { return aAddress.ipv6; }
const auto& Inet6(const NetAddr& aAddress) { return aAddress.inet6; }
auto& Inet6(NetAddr& aAddress) { return aAddress.inet6; }

// Both records number the families as NSPR does and lay out the same
// fields, so one copy serves both directions.
template <class From, class To>
void CopyAddress(const From& in, To& out) {
  static_assert(sizeof Inet6(in).ip == sizeof Inet6(out).ip);
  memset(&out, 0, sizeof out);
  switch (in.raw.family) {
    case kNetAddrFamilyInet:
      out.inet.family = kNetAddrFamilyInet;
      out.inet.port = in.inet.port;
      out.inet.ip = in.inet.ip;
      break;
    case kNetAddrFamilyInet6:
      Inet6(out).family = kNetAddrFamilyInet6;
      Inet6(out).port = Inet6(in).port;
      Inet6(out).flowinfo = Inet6(in).flowinfo;
      memcpy(&Inet6(out).ip, &Inet6(in).ip, sizeof Inet6(out).ip);
      Inet6(out).scope_id = Inet6(in).scope_id;
      break;
    case kNetAddrFamilyLocal:
      out.local.family = kNetAddrFamilyLocal;
      CopyPath(out.local.path, sizeof out.local.path, in.local.path, sizeof in.local.path);
      break;
    default:
      out.raw.family = kNetAddrFamilyUnspecified;
      break;
  }
}

}  // namespace

void PRNetAddrToNetAddr(const PRNetAddr* in, NetAddr* out) { CopyAddress(*in, *out); }

void NetAddrToPRNetAddr(const NetAddr* in, PRNetAddr* out) { CopyAddress(*in, *out); }

}  // namespace mozilla::net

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

}  // namespace

void PRNetAddrToNetAddr(const PRNetAddr* in, NetAddr* out) {
  memset(out, 0, sizeof *out);
  switch (in->raw.family) {
    case PR_AF_INET:
      out->inet.family = kNetAddrFamilyInet;
      out->inet.port = in->inet.port;
      out->inet.ip = in->inet.ip;
      break;
    case PR_AF_INET6:
      out->inet6.family = kNetAddrFamilyInet6;
      out->inet6.port = in->ipv6.port;
      out->inet6.flowinfo = in->ipv6.flowinfo;
      memcpy(out->inet6.ip, &in->ipv6.ip, sizeof out->inet6.ip);
      out->inet6.scope_id = in->ipv6.scope_id;
      break;
    case PR_AF_LOCAL:
      out->local.family = kNetAddrFamilyLocal;
      CopyPath(out->local.path, sizeof out->local.path, in->local.path, sizeof in->local.path);
      break;
    default:
      out->raw.family = kNetAddrFamilyUnspecified;
      break;
  }
}

void NetAddrToPRNetAddr(const NetAddr* in, PRNetAddr* out) {
  memset(out, 0, sizeof *out);
  switch (in->raw.family) {
    case kNetAddrFamilyInet:
      out->inet.family = PR_AF_INET;
      out->inet.port = in->inet.port;
      out->inet.ip = in->inet.ip;
      break;
    case kNetAddrFamilyInet6:
      out->ipv6.family = PR_AF_INET6;
      out->ipv6.port = in->inet6.port;
      out->ipv6.flowinfo = in->inet6.flowinfo;
      memcpy(&out->ipv6.ip, in->inet6.ip, sizeof in->inet6.ip);
      out->ipv6.scope_id = in->inet6.scope_id;
      break;
    case kNetAddrFamilyLocal:
      out->local.family = PR_AF_LOCAL;
      CopyPath(out->local.path, sizeof out->local.path, in->local.path, sizeof in->local.path);
      break;
    default:
      out->raw.family = PR_AF_UNSPEC;
      break;
  }
}

}  // namespace mozilla::net

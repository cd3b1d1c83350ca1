// A private network namespace for tests that bind real sockets to chosen
// addresses: only its own loopback interface exists there, so nothing the
// test does can reach or disturb the machine's interfaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "SystemManagerAdapters.h"
#include "vemto/SystemManagerTesting.h"

namespace {

// The kernel's in6_ifreq (linux/ipv6.h clashes with netinet/in.h).
struct Inet6InterfaceRequest {
  in6_addr address;
  uint32_t prefixLength;
  int interfaceIndex;
};

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteProcFile(const char* path, const std::string& text, std::string* why) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = Errno(path);
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (!ok) *why = Errno(path);
  close(fd);
  return ok;
}

bool EnterNamespaces(std::string* why) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    // Map ourselves to root of the new user namespace, which holds the
    // network capabilities there. setgroups must be denied before an
    // unprivileged gid_map write.
    if (!WriteProcFile("/proc/self/setgroups", "deny", why)) return false;
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", why)) return false;
    return WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", why);
  }
  std::string userError = Errno("unshare(user+net)");
  // A privileged process (real root in a container) may be refused user
  // namespaces yet allowed a network namespace alone.
  if (unshare(CLONE_NEWNET) == 0) return true;
  *why = userError + "; " + Errno("unshare(net)") +
         (errno == EINVAL ? " (the process already runs several threads)" : "");
  return false;
}

bool BringLoopbackUp(std::string* why) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = Errno("socket");
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!ok) *why = Errno("bringing lo up");
  close(fd);
  return ok;
}

bool AddAddress(const std::string& text, int label, std::string* why) {
  vemto::sysmgr::AddressInfo address;
  if (!vemto::sysmgr::ParseAddress(text, &address)) {
    *why = "not a numeric address: " + text;
    return false;
  }
  int fd = socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = Errno("socket");
    return false;
  }
  bool ok;
  if (address.ipv6) {
    Inet6InterfaceRequest request{};
    std::memcpy(&request.address, address.bytes.data(), 16);
    request.prefixLength = address.prefixLength;
    request.interfaceIndex = int(if_nametoindex("lo"));
    ok = ioctl(fd, SIOCSIFADDR, &request) == 0;
  } else {
    // Each further IPv4 address of an interface needs a label of its own.
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo:%d", label);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, address.bytes.data(), 4);
    ok = ioctl(fd, SIOCSIFADDR, &request) == 0;
    if (ok) {
      uint32_t mask = address.prefixLength ? htonl(~uint32_t(0) << (32 - address.prefixLength)) : 0;
      auto* netmask = reinterpret_cast<sockaddr_in*>(&request.ifr_netmask);
      netmask->sin_family = AF_INET;
      netmask->sin_addr.s_addr = mask;
      ok = ioctl(fd, SIOCSIFNETMASK, &request) == 0;
    }
  }
  if (!ok) *why = Errno(("adding " + text).c_str());
  close(fd);
  return ok;
}

}  // namespace

namespace vemto {

bool EnterPrivateNetworkNamespace(const std::vector<std::string>& extraAddresses,
                                  std::string* whyNot) {
  static std::once_flag once;
  static bool entered = false;
  static std::string reason;
  std::call_once(once, [&] {
    if (!EnterNamespaces(&reason) || !BringLoopbackUp(&reason)) return;
    int label = 1;
    for (const auto& text : extraAddresses)
      if (!AddAddress(text, label++, &reason)) return;
    entered = true;
  });
  if (!entered && whyNot) *whyNot = "no private network namespace: " + reason;
  return entered;
}

}  // namespace vemto

// Which addresses the forwarding proxy may connect to, for allow lists of
// host names, addresses and CIDR blocks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "proxy/ProxyTargetPolicy.h"
#include "vemto/ChildCheck.h"

namespace {

using vemto::httpengine::ProxyTargetPolicy;

bool MayConnect(const ProxyTargetPolicy& aPolicy, const char* aAddress, const char* aHost = "h") {
  sockaddr_storage storage{};
  if (inet_pton(AF_INET, aAddress, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
    storage.ss_family = AF_INET;
  } else {
    EXPECT_EQ(1,
              inet_pton(AF_INET6, aAddress, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr))
        << aAddress;
    storage.ss_family = AF_INET6;
  }
  return aPolicy.MayConnect(aHost, reinterpret_cast<sockaddr*>(&storage));
}

bool MayConnect(const char* aAllow, const char* aHost, const char* aAddress) {
  return MayConnect(ProxyTargetPolicy(aAllow), aAddress, aHost);
}

TEST(ProxyTargetPolicyTest, GuardedAddressesNeedAnEntryOthersPass) {
  struct Row {
    const char* allow;
    const char* host;
    const char* address;
    bool allowed;
  };
  const Row rows[] = {
      // Outside the guarded ranges: always.
      {"", "example.test", "192.0.2.7", true},
      {"", "h", "10.1.2.3", true},
      {"", "h", "2001:db8::1", true},
      // Loopback, link-local, unspecified, in both families and mapped.
      {"", "127.0.0.1", "127.0.0.1", false},
      {"", "h", "127.0.0.2", false},
      {"", "169.254.169.254", "169.254.169.254", false},
      {"", "h", "0.0.0.0", false},
      {"", "h", "::", false},
      {"", "h", "::1", false},
      {"", "h", "fe80::1", false},
      {"", "h", "febf::1", false},
      {"", "h", "::ffff:127.0.0.1", false},
      {"", "h", "fec0::1", true},
      {"", "h", "126.255.255.255", true},
      // Addresses and blocks.
      {"127.0.0.1", "h", "127.0.0.1", true},
      {"127.0.0.1", "h", "127.0.0.2", false},
      {"127.0.0.1", "h", "::ffff:127.0.0.1", true},
      {"10.0.0.1, 127.0.0.0/30", "h", "127.0.0.3", true},
      {"127.0.0.0/30", "h", "127.0.0.4", false},
      {"127.0.0.0/8", "h", "127.255.0.1", true},
      {"169.254.0.0/17", "h", "169.254.169.254", false},
      {"169.254.128.0/17", "h", "169.254.169.254", true},
      {"::1", "h", "::1", true},
      {"fe80::/10", "h", "fe80::1234", true},
      // Host names, compared without case; the address does not matter.
      {"localhost", "LocalHost", "127.0.0.1", true},
      {"localhost", "localhost.", "127.0.0.1", false},
      {"device.local", "localhost", "127.0.0.1", false},
      // Entries that mean nothing allow nothing.
      {"127.0.0.0/33", "h", "127.0.0.1", false},
      {"127.0.0.0/", "h", "127.0.0.1", false},
      {"127.0.0.0/8x", "h", "127.0.0.1", false},
      {"h/8", "h", "127.0.0.1", false},
      {" ,, \t", "", "127.0.0.1", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.allowed, MayConnect(row.allow, row.host, row.address))
        << "allow '" << row.allow << "' host " << row.host << " address " << row.address;
  }
}

// The device's own addresses are read when a target is about to be
// connected to: in a network namespace of the test's own, addresses given
// to its interface after the policy was made are refused (in both
// families, and an IPv4 one in its mapped IPv6 form too), unless the allow
// list names them; an address of no interface still passes.
TEST(ProxyTargetPolicyTest, TheDevicesOwnAddressesAreRefusedAsTheyAreNow) {
  const ProxyTargetPolicy none("");
  const ProxyTargetPolicy allowing("192.0.2.2, fd00::2");
  std::string fault;
  const auto expect = [&](const ProxyTargetPolicy& aPolicy, const char* aAddress, bool aMay) {
    if (MayConnect(aPolicy, aAddress) != aMay)
      fault += std::string(aAddress) + (aMay ? " refused; " : " let through; ");
  };
  const vemto::test::ChildResult result = vemto::test::RunInChild(
      [] { return ::unshare(CLONE_NEWNET) == 0; },
      [&] {
        expect(none, "192.0.2.2", true);
        expect(none, "fd00::2", true);
        if (std::system("ip link set lo up && ip addr add 192.0.2.2/32 dev lo && "
                        "ip addr add fd00::2/128 dev lo") != 0) {
          return std::string("no addresses of the test's own");
        }
        for (const char* own : {"192.0.2.2", "::ffff:192.0.2.2", "fd00::2"}) {
          expect(none, own, false);
          expect(allowing, own, true);
        }
        expect(none, "192.0.2.3", true);
        expect(none, "fd00::3", true);
        return fault;
      });
  if (result.outcome == vemto::test::ChildOutcome::Unavailable)
    GTEST_SKIP() << "no network namespace of the test's own";
  EXPECT_EQ(vemto::test::ChildOutcome::Passed, result.outcome) << result.fault;
}

// A connection, once made, whose two ends have one address reaches the
// device, whatever route took it there: in a network namespace of the
// test's own, a local route makes a block of addresses that no interface
// holds the device's own; the address passes the check before connecting
// and the connected socket is refused unless the allow list names it. A
// connection between two addresses passes.
TEST(ProxyTargetPolicyTest, AConnectionToItselfIsRefusedWhateverTheRoute) {
  const ProxyTargetPolicy none("");
  const ProxyTargetPolicy allowing("198.18.0.7");
  const ProxyTargetPolicy named("target");
  const vemto::test::ChildResult result = vemto::test::RunInChild(
      [] { return ::unshare(CLONE_NEWNET) == 0; },
      [&]() -> std::string {
        if (std::system("ip link set lo up && ip route add local 198.18.0.0/24 dev lo") != 0)
          return "no route of the test's own";
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        socklen_t length = sizeof any;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length) != 0)
          return "no listener";
        // Connects from `from` (any when null) to `to` at the listener's port.
        const auto connected = [&](const char* from, const char* to) {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in source{};
          source.sin_family = AF_INET;
          if (from) ::inet_pton(AF_INET, from, &source.sin_addr);
          sockaddr_in target = any;
          ::inet_pton(AF_INET, to, &target.sin_addr);
          if ((from && ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) ||
              ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            return -1;
          }
          return fd;
        };
        // The connected socket's two ends, as texts.
        const auto ends = [](int fd) {
          std::string texts[2];
          for (int end = 0; end < 2; ++end) {
            sockaddr_in address{};
            socklen_t size = sizeof address;
            char text[INET_ADDRSTRLEN] = "";
            const int rv = end == 0
                               ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)
                               : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
            if (rv == 0) ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            texts[end] = text;
          }
          return std::pair<std::string, std::string>(texts[0], texts[1]);
        };
        std::string fault;
        const auto expect = [&](const ProxyTargetPolicy& policy, const char* host, int fd, bool may,
                                const char* what) {
          const auto [local, peer] = ends(fd);
          if (fd < 0 || peer.empty()) {
            fault += std::string(what) + " not connected; ";
          } else if (policy.MayUseConnection(host, local, peer) != may) {
            fault += std::string(what) + (may ? " refused; " : " let through; ");
          }
        };
        if (!MayConnect(none, "198.18.0.7")) fault += "the routed address refused before; ";
        const int routed = connected(nullptr, "198.18.0.7");
        expect(none, "198.18.0.7", routed, false, "routed");
        expect(allowing, "198.18.0.7", routed, true, "routed, allowed by address");
        expect(named, "target", routed, true, "routed, allowed by name");
        expect(named, "other", routed, false, "routed, another name");
        const int loopback = connected(nullptr, "127.0.0.1");
        expect(none, "127.0.0.1", loopback, false, "loopback");
        const int between = connected("127.0.0.2", "127.0.0.1");
        expect(none, "127.0.0.1", between, true, "between two addresses");
        if (none.MayUseConnection("h", "", "198.18.0.7") ||
            none.MayUseConnection("h", "198.18.0.7", "target"))
          fault += "ends that are no addresses let through; ";
        if (!none.MayUseConnection("h", "fe80::1%lo", "fe80::2%lo") ||
            none.MayUseConnection("h", "fe80::1%lo", "fe80::1%lo"))
          fault += "link-local ends misread; ";
        for (int fd : {routed, loopback, between, listener}) {
          if (fd >= 0) ::close(fd);
        }
        return fault;
      });
  if (result.outcome == vemto::test::ChildOutcome::Unavailable)
    GTEST_SKIP() << "no network namespace of the test's own";
  EXPECT_EQ(vemto::test::ChildOutcome::Passed, result.outcome) << result.fault;
}

}  // namespace

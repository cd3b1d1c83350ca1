// Which addresses the forwarding proxy may connect to. Loopback, link-local
// and unspecified addresses, every address of the device's own interfaces
// (read when the address is about to be connected to), and a connection
// whose two ends have one address (checked once it is connected) reach
// the device itself or its cloud metadata service; they are refused unless
// an entry of the allow list names them (a host name as written in the
// URL, an address, or a CIDR block).
#ifndef HTTPENGINE_PROXY_PROXYTARGETPOLICY_H
#define HTTPENGINE_PROXY_PROXYTARGETPOLICY_H

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemto::httpengine {

class ProxyTargetPolicy {
 public:
  // `allowList`: entries separated by commas or blanks; an entry that is
  // neither an address nor a CIDR block is a host name.
  explicit ProxyTargetPolicy(std::string_view allowList);

  // `host` is the host part of the URL being fetched (brackets removed);
  // `address` the address about to be connected to.
  bool MayConnect(std::string_view host, const sockaddr* address) const;
  // Whether a connection to `host`, once made, may carry the request, by
  // its two ends' addresses as the connected socket gives them (texts): one
  // whose local address is its peer's reaches the device itself, whatever
  // route took it there (a local route over an address of no interface),
  // and needs an entry of the allow list as a guarded address does. Ends
  // that are no addresses are refused.
  bool MayUseConnection(std::string_view host, std::string_view localAddress,
                        std::string_view peerAddress) const;

 private:
  // IPv4 addresses are kept in their IPv4-mapped IPv6 form, so one
  // comparison serves both families.
  using Address = std::array<uint8_t, 16>;
  struct Block {
    Address base;
    unsigned prefixBits;
  };

  static bool IsGuarded(const Address& address);
  static bool InBlock(const Address& address, const Block& block);
  // Whether an entry of the allow list names the host or the address.
  bool Allowed(std::string_view host, const Address& address) const;

  std::vector<Block> mBlocks;
  std::vector<std::string> mHosts;  // lower case
};

}  // namespace vemto::httpengine

#endif

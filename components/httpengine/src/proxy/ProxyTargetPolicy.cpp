/*
 * Decides from numeric addresses whether the proxy may reach a target. The constructor parses the
 * allow list into address blocks and lower-case host names, which do not change afterwards.
 * MayConnect judges an address before the connection is made, and MayUseConnection judges both
 * ends once it stands; either falls back on Allowed when the target is guarded or the device
 * itself. IPv4 and IPv6 share one 16-byte form, so addresses are compared bytewise. A target
 * address that cannot be read is refused.
 */
#include "proxy/ProxyTargetPolicy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "vemto/AsciiChars.h"

namespace vemto::httpengine {

namespace {

using Address = std::array<uint8_t, 16>;

constexpr Address kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
constexpr unsigned kMappedBits = 96;

Address FromIPv4(const in_addr& aAddress) {
  Address result = kMappedPrefix;
  std::memcpy(result.data() + 12, &aAddress, 4);
  return result;
}

std::optional<Address> FromSockaddr(const sockaddr* aAddress) {
  if (!aAddress) return std::nullopt;
  if (aAddress->sa_family == AF_INET) {
    return FromIPv4(reinterpret_cast<const sockaddr_in*>(aAddress)->sin_addr);
  }
  if (aAddress->sa_family == AF_INET6) {
    Address result;
    std::memcpy(result.data(), &reinterpret_cast<const sockaddr_in6*>(aAddress)->sin6_addr, 16);
    return result;
  }
  return std::nullopt;
}

// An address literal; its natural prefix length (32 or 128 in IPv6 bits)
// comes back in `aBits`.
std::optional<Address> ParseAddress(const std::string& aText, unsigned* aBits) {
  in_addr v4;
  if (inet_pton(AF_INET, aText.c_str(), &v4) == 1) {
    *aBits = 128;
    return FromIPv4(v4);
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, aText.c_str(), &v6) == 1) {
    *aBits = 128;
    Address result;
    std::memcpy(result.data(), &v6, 16);
    return result;
  }
  return std::nullopt;
}

std::string Lower(std::string_view aText) {
  std::string result(aText);
  std::transform(result.begin(), result.end(), result.begin(), vemto::ToAsciiLower);
  return result;
}

// Whether the address is one of the device's own interfaces, as the
// system lists them now (addresses come and go with DHCP, VPNs and
// cables). A list that cannot be read counts every address as the
// device's own.
bool IsOwnAddress(const Address& aAddress) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;
  bool own = false;
  for (const ifaddrs* entry = list; entry && !own; entry = entry->ifa_next) {
    // An interface may be listed without an address or with one of another family; FromSockaddr
    // gives nothing for both, and they are passed over.
    const std::optional<Address> address = FromSockaddr(entry->ifa_addr);
    own = address && *address == aAddress;
  }
  freeifaddrs(list);
  return own;
}

}  // namespace

ProxyTargetPolicy::ProxyTargetPolicy(std::string_view aAllowList) {
  size_t at = 0;
  while (at < aAllowList.size()) {
    const size_t end = aAllowList.find_first_of(", \t", at);
    const std::string_view entry =
        aAllowList.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Moved on before any continue below, so a skipped entry cannot be met again; in "a, b" the
    // blank after the comma gives an empty entry.
    at = end == std::string_view::npos ? aAllowList.size() : end + 1;
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    unsigned bits = 0;
    const std::optional<Address> address = ParseAddress(std::string(entry.substr(0, slash)), &bits);
    if (!address) {
      // A slash never belongs to a host name: such an entry allows nothing.
      if (slash == std::string_view::npos) mHosts.push_back(Lower(entry));
      continue;
    }
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      unsigned prefix = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      const bool v4 =
          std::equal(kMappedPrefix.begin(), kMappedPrefix.begin() + 12, address->begin());
      const unsigned limit = v4 ? 32 : 128;
      if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
          prefix > limit) {
        continue;
      }
      bits = v4 ? kMappedBits + prefix : prefix;
    }
    mBlocks.push_back({*address, bits});
  }
}

// Compares whole bytes first, then the bits left over: 116 bits are 14 bytes and 4 bits, giving
// the mask 0xf0. With 128 bits rest is 0, and the early return keeps base[16] from being read.
bool ProxyTargetPolicy::InBlock(const Address& aAddress, const Block& aBlock) {
  const unsigned whole = aBlock.prefixBits / 8;
  if (!std::equal(aBlock.base.begin(), aBlock.base.begin() + whole, aAddress.begin())) return false;
  const unsigned rest = aBlock.prefixBits % 8;
  if (rest == 0) return true;
  const uint8_t mask = uint8_t(0xff << (8 - rest));
  return (aBlock.base[whole] & mask) == (aAddress[whole] & mask);
}

bool ProxyTargetPolicy::IsGuarded(const Address& aAddress) {
  auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Address result = kMappedPrefix;
    result[12] = a;
    result[13] = b;
    result[14] = c;
    result[15] = d;
    return result;
  };
  static const Block kGuarded[] = {
      {v4(127, 0, 0, 0), kMappedBits + 8},     // loopback
      {v4(169, 254, 0, 0), kMappedBits + 16},  // link-local
      {v4(0, 0, 0, 0), kMappedBits + 8},       // "this network": reaches the device
      {Address{}, 128},                        // :: unspecified
      {Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},  // ::1 loopback
      {Address{0xfe, 0x80}, 10},                                       // link-local
  };
  return std::any_of(std::begin(kGuarded), std::end(kGuarded),
                     [&](const Block& block) { return InBlock(aAddress, block); });
}

bool ProxyTargetPolicy::Allowed(std::string_view aHost, const Address& aAddress) const {
  if (std::any_of(mBlocks.begin(), mBlocks.end(),
                  [&](const Block& block) { return InBlock(aAddress, block); })) {
    return true;
  }
  const std::string host = Lower(aHost);
  return std::find(mHosts.begin(), mHosts.end(), host) != mHosts.end();
}

bool ProxyTargetPolicy::MayConnect(std::string_view aHost, const sockaddr* aAddress) const {
  const std::optional<Address> address = FromSockaddr(aAddress);
  if (!address) return false;
  // The allow list only lifts refusals: an address that is neither guarded nor the device's own
  // passes without it.
  if (!IsGuarded(*address) && !IsOwnAddress(*address)) return true;
  return Allowed(aHost, *address);
}

bool ProxyTargetPolicy::MayUseConnection(std::string_view aHost, std::string_view aLocalAddress,
                                         std::string_view aPeerAddress) const {
  // A link-local end comes with its interface ("fe80::1%eth0").
  const auto parse = [](std::string_view aText) {
    unsigned bits = 0;
    return ParseAddress(std::string(aText.substr(0, aText.find('%'))), &bits);
  };
  const std::optional<Address> local = parse(aLocalAddress);
  const std::optional<Address> peer = parse(aPeerAddress);
  if (!local || !peer) return false;
  return *local != *peer || Allowed(aHost, *peer);
}

}  // namespace vemto::httpengine

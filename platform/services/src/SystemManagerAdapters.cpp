/*
 * Reads the network interfaces of the system through getifaddrs into plain AdapterInfo records and
 * wraps such records in reference-counted component objects. ReadSystemAdapters fills names,
 * indexes, addresses and status; MakeAdapter copies one record into an AdapterIP. From there
 * objects are made on demand: GetAddresses builds an AdapterAddress per address, and its
 * GetAddress builds a NetAddress. Each object keeps its own const copy of the data, so it shows
 * the moment of reading and needs no lock. ParseAddress produces the same AddressInfo from text
 * instead.
 */
#include "SystemManagerAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "mozilla/RefPtr.h"
#include "nsArray.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterAddress.h"
#include "nsISystemIPv4Address.h"
#include "nsISystemIPv6Address.h"
#include "nsISystemNetAddress.h"
#include "nsMemory.h"
#include "nsString.h"
#include "nsVariantErrors.h"
#include "standins/IpSettingsUnavailable.h"

// Not in <net/if.h>; the kernel's value (linux/if.h clashes with it).
#ifndef IFF_DORMANT
#define IFF_DORMANT 0x20000
#endif

namespace vemto::sysmgr {
namespace {

// One address value. It answers the interface of its own family only, so
// that a caller can tell the family by asking.
class NetAddress final : public nsISystemNetAddress,
                         public nsISystemIPv4Address,
                         public nsISystemIPv6Address {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISYSTEMNETADDRESS

  explicit NetAddress(const AddressInfo& info) : mInfo(info) {}

  // Shared by both family interfaces (same signature).
  NS_IMETHOD GetText(nsACString& aText) override { return GetTextForm(aText); }
  // Address values handed out by the manager describe the system: they are
  // read-only.
  NS_IMETHOD SetText(const nsACString&) override { return NS_ERROR_OBJECT_IS_IMMUTABLE; }

  NS_IMETHOD GetOctet1(uint8_t* v) override { return Byte(0, v); }
  NS_IMETHOD GetOctet2(uint8_t* v) override { return Byte(1, v); }
  NS_IMETHOD GetOctet3(uint8_t* v) override { return Byte(2, v); }
  NS_IMETHOD GetOctet4(uint8_t* v) override { return Byte(3, v); }
  NS_IMETHOD GetByte0(uint8_t* v) override { return Byte(0, v); }
  NS_IMETHOD GetByte1(uint8_t* v) override { return Byte(1, v); }
  NS_IMETHOD GetByte2(uint8_t* v) override { return Byte(2, v); }
  NS_IMETHOD GetByte3(uint8_t* v) override { return Byte(3, v); }
  NS_IMETHOD GetByte4(uint8_t* v) override { return Byte(4, v); }
  NS_IMETHOD GetByte5(uint8_t* v) override { return Byte(5, v); }
  NS_IMETHOD GetByte6(uint8_t* v) override { return Byte(6, v); }
  NS_IMETHOD GetByte7(uint8_t* v) override { return Byte(7, v); }
  NS_IMETHOD GetByte8(uint8_t* v) override { return Byte(8, v); }
  NS_IMETHOD GetByte9(uint8_t* v) override { return Byte(9, v); }
  NS_IMETHOD GetByte10(uint8_t* v) override { return Byte(10, v); }
  NS_IMETHOD GetByte11(uint8_t* v) override { return Byte(11, v); }
  NS_IMETHOD GetByte12(uint8_t* v) override { return Byte(12, v); }
  NS_IMETHOD GetByte13(uint8_t* v) override { return Byte(13, v); }
  NS_IMETHOD GetByte14(uint8_t* v) override { return Byte(14, v); }
  NS_IMETHOD GetByte15(uint8_t* v) override { return Byte(15, v); }

 private:
  ~NetAddress() = default;
  // The index is not checked; the accessors above pass constants from 0 to 15, which fit the
  // 16-byte array.
  nsresult Byte(size_t index, uint8_t* value) {
    if (!value) return NS_ERROR_NULL_POINTER;
    *value = mInfo.bytes[index];
    return NS_OK;
  }

  const AddressInfo mInfo;
};

// The map is written out because two entries depend on the family: an IPv4 value refuses a query
// for nsISystemIPv6Address, and the reverse. nsISupports is reachable through three bases, so one
// of them has to be named for it; that base gives the object its identity pointer.
NS_IMPL_ADDREF(NetAddress)
NS_IMPL_RELEASE(NetAddress)
NS_INTERFACE_MAP_BEGIN(NetAddress)
NS_INTERFACE_MAP_ENTRY(nsISystemNetAddress)
NS_INTERFACE_MAP_ENTRY_CONDITIONAL(nsISystemIPv4Address, !mInfo.ipv6)
NS_INTERFACE_MAP_ENTRY_CONDITIONAL(nsISystemIPv6Address, mInfo.ipv6)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsISystemNetAddress)
NS_INTERFACE_MAP_END

NS_IMETHODIMP NetAddress::GetTextForm(nsACString& aText) {
  // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator, and so any IPv4 text too.
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(mInfo.ipv6 ? AF_INET6 : AF_INET, mInfo.bytes.data(), text, sizeof text))
    return NS_ERROR_FAILURE;
  aText.Assign(text);
  return NS_OK;
}

// Hands the caller a newly allocated copy, 4 bytes for IPv4 and 16 for IPv6, which the caller must
// free. The outputs are set only after the allocation succeeded, so a failing call leaves them
// untouched.
NS_IMETHODIMP NetAddress::GetRawBytes(uint32_t* aLength, uint8_t** aBytes) {
  if (!aLength || !aBytes) return NS_ERROR_NULL_POINTER;
  uint32_t length = mInfo.ipv6 ? 16 : 4;
  auto* bytes = static_cast<uint8_t*>(NS_Alloc(length));
  if (!bytes) return NS_ERROR_OUT_OF_MEMORY;
  std::memcpy(bytes, mInfo.bytes.data(), length);
  *aLength = length;
  *aBytes = bytes;
  return NS_OK;
}

// Tests the special IPv6 ranges one by one; an IPv6 address that matches none of them is reported
// as global.
uint16_t KindOf(const AddressInfo& info) {
  if (!info.ipv6) return nsISystemAdapterAddress::KIND_IPV4;
  const auto& b = info.bytes;
  // The mask keeps the top two bits of the second byte, so the test covers fe80::/10: 0x9a & 0xc0
  // is 0x80 and matches, 0xc0 & 0xc0 is 0xc0 and does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return nsISystemAdapterAddress::KIND_IPV6_LINK_LOCAL;
  static const std::array<uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kLoopback) return nsISystemAdapterAddress::KIND_IPV6_HOST;
  // Covers fc00::/7, that is both first bytes 0xfc and 0xfd (0xfd & 0xfe is 0xfc).
  if ((b[0] & 0xfe) == 0xfc) return nsISystemAdapterAddress::KIND_IPV6_UNIQUE_LOCAL;
  return nsISystemAdapterAddress::KIND_IPV6_GLOBAL;
}

class AdapterAddress final : public nsISystemAdapterAddress {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISYSTEMADAPTERADDRESS

  explicit AdapterAddress(const AddressInfo& info) : mInfo(info) {}

 private:
  ~AdapterAddress() = default;
  const AddressInfo mInfo;
};

NS_IMPL_ISUPPORTS(AdapterAddress, nsISystemAdapterAddress)

NS_IMETHODIMP AdapterAddress::GetAddress(nsISupports** aAddress) {
  if (!aAddress) return NS_ERROR_NULL_POINTER;
  // The reference held here passes to the caller. The cast must name a base, since NetAddress
  // reaches nsISupports by three paths; it is the same base the interface map uses.
  RefPtr<NetAddress> value = new NetAddress(mInfo);
  *aAddress = static_cast<nsISystemNetAddress*>(value.forget().take());
  return NS_OK;
}

NS_IMETHODIMP AdapterAddress::GetKind(uint16_t* aKind) {
  if (!aKind) return NS_ERROR_NULL_POINTER;
  *aKind = KindOf(mInfo);
  return NS_OK;
}

NS_IMETHODIMP AdapterAddress::GetPrefixLength(uint32_t* aPrefixLength) {
  if (!aPrefixLength) return NS_ERROR_NULL_POINTER;
  *aPrefixLength = mInfo.prefixLength;
  return NS_OK;
}

// Overrides what can be answered from an AdapterInfo; the remaining members of the interface are
// left to the base class.
class AdapterIP final : public vemto::standin::IpSettingsUnavailable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISYSTEMADAPTER
  NS_IMETHOD GetOperStatus(int32_t* aStatus) override;
  NS_IMETHOD GetInterfaceIndex(uint32_t* aIndex) override;
  NS_IMETHOD GetAddresses(nsIArray** aAddresses) override;

  explicit AdapterIP(const AdapterInfo& info) : mInfo(info) {}

 private:
  ~AdapterIP() = default;
  const AdapterInfo mInfo;
};

NS_IMPL_ISUPPORTS(AdapterIP, nsISystemAdapterIP, nsISystemAdapter)

NS_IMETHODIMP AdapterIP::GetName(nsAString& aName) {
  CopyUTF8toUTF16(nsDependentCString(mInfo.name.c_str()), aName);
  return NS_OK;
}

NS_IMETHODIMP AdapterIP::GetOperStatus(int32_t* aStatus) {
  if (!aStatus) return NS_ERROR_NULL_POINTER;
  *aStatus = mInfo.operStatus;
  return NS_OK;
}

NS_IMETHODIMP AdapterIP::GetInterfaceIndex(uint32_t* aIndex) {
  if (!aIndex) return NS_ERROR_NULL_POINTER;
  *aIndex = mInfo.interfaceIndex;
  return NS_OK;
}

NS_IMETHODIMP AdapterIP::GetAddresses(nsIArray** aAddresses) {
  if (!aAddresses) return NS_ERROR_NULL_POINTER;
  // A new array is built on each call, so a caller that changes the one it got does not affect the
  // adapter or other callers.
  RefPtr<nsArray> array = new nsArray();
  for (const auto& address : mInfo.addresses) {
    nsCOMPtr<nsISystemAdapterAddress> entry = new AdapterAddress(address);
    // False asks for a strong reference; with a weak one the entry would not outlive this
    // iteration.
    nsresult rv = array->AppendElement(entry, false);
    if (NS_FAILED(rv)) return rv;
  }
  *aAddresses = static_cast<nsIMutableArray*>(array.forget().take());
  return NS_OK;
}

// Gives an empty string when the file is missing or unreadable, which OperStatus takes as no
// answer. The line end is stripped, so the result can be compared with plain words.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Maps the word in operstate to the interface's constants. "unknown" without IFF_RUNNING, and any
// word not listed, ends as IfOperStatusUnknown.
int32_t StatusFromOperState(const std::string& state, unsigned flags) {
  // The kernel says "unknown" for links without a notion of carrier
  // (loopback, tunnels); they pass traffic whenever they run.
  if (state == "up" || (state == "unknown" && (flags & IFF_RUNNING)))
    return nsISystemAdapterIP::IfOperStatusUp;
  if (state == "down") return nsISystemAdapterIP::IfOperStatusDown;
  if (state == "testing") return nsISystemAdapterIP::IfOperStatusTesting;
  if (state == "dormant") return nsISystemAdapterIP::IfOperStatusDormant;
  if (state == "notpresent") return nsISystemAdapterIP::IfOperStatusNotPresent;
  if (state == "lowerlayerdown") return nsISystemAdapterIP::IfOperStatusLowerLayerDown;
  return nsISystemAdapterIP::IfOperStatusUnknown;
}

// The order of the tests decides: a link that is up, dormant and running counts as dormant, and
// one that is up with neither flag counts as held down by the layer below.
int32_t StatusFromFlags(unsigned flags) {
  if (!(flags & IFF_UP)) return nsISystemAdapterIP::IfOperStatusDown;
  if (flags & IFF_DORMANT) return nsISystemAdapterIP::IfOperStatusDormant;
  if (flags & IFF_RUNNING) return nsISystemAdapterIP::IfOperStatusUp;
  return nsISystemAdapterIP::IfOperStatusLowerLayerDown;
}

// /sys/class/net shows the interfaces of the namespace that mounted sysfs,
// which need not be ours: its word counts only when the interface there has
// our index.
int32_t OperStatus(const std::string& name, uint32_t index, unsigned flags) {
  std::string base = "/sys/class/net/" + name;
  std::string sysIndex = ReadFirstLine(base + "/ifindex");
  // If our index is 2 and the file says 7, the name belongs to another interface there, and the
  // flags decide instead. The same happens when either file yields nothing.
  if (!sysIndex.empty() && std::strtoul(sysIndex.c_str(), nullptr, 10) == index) {
    std::string state = ReadFirstLine(base + "/operstate");
    if (!state.empty()) return StatusFromOperState(state, flags);
  }
  return StatusFromFlags(flags);
}

uint32_t PrefixLength(const sockaddr* mask, bool ipv6) {
  if (!mask) return ipv6 ? 128 : 32;
  const uint8_t* bytes =
      ipv6
          ? reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr
          : reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
  uint32_t bits = 0;
  for (size_t i = 0; i < (ipv6 ? 16u : 4u); ++i) bits += __builtin_popcount(bytes[i]);
  return bits;
}

}  // namespace

bool ParseAddress(const std::string& text, AddressInfo* out) {
  AddressInfo info;
  std::string address = text;
  // -1 marks an absent prefix, to keep it apart from an explicit "/0".
  long prefix = -1;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    address = text.substr(0, slash);
    std::string digits = text.substr(slash + 1);
    // Digits only, because strtol by itself would accept a sign or leading blanks; three of them
    // are enough for 128 and cannot overflow.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = std::strtol(digits.c_str(), nullptr, 10);
  }
  if (inet_pton(AF_INET, address.c_str(), info.bytes.data()) == 1) {
    info.ipv6 = false;
  } else if (inet_pton(AF_INET6, address.c_str(), info.bytes.data()) == 1) {
    info.ipv6 = true;
  } else {
    return false;
  }
  long maxPrefix = info.ipv6 ? 128 : 32;
  if (prefix > maxPrefix) return false;
  info.prefixLength = uint32_t(prefix < 0 ? maxPrefix : prefix);
  *out = info;
  return true;
}

std::vector<AdapterInfo> ReadSystemAdapters() {
  std::vector<AdapterInfo> adapters;
  ifaddrs* list = nullptr;
  // A failure is not told apart from a system without interfaces: both give an empty list.
  if (getifaddrs(&list) != 0) return adapters;

  // Links first (AF_PACKET entries come first and name every interface,
  // also those without an address), then their addresses; alias labels
  // ("lo:1") belong to their interface.
  std::map<uint32_t, size_t> byIndex;
  std::map<uint32_t, unsigned> flagsByIndex;
  // Finds or creates the record for a label. The pointer it returns goes into the vector and is
  // valid only until the next call, which may grow the vector.
  auto adapterFor = [&](const char* label, unsigned flags) -> AdapterInfo* {
    std::string name(label);
    // "lo:1" becomes "lo"; without a colon, find gives npos and the whole name is kept.
    name = name.substr(0, name.find(':'));
    uint32_t index = if_nametoindex(name.c_str());
    // The interface can vanish between getifaddrs and this lookup; its entries are then skipped.
    if (index == 0) return nullptr;
    auto found = byIndex.find(index);
    if (found == byIndex.end()) {
      AdapterInfo info;
      info.name = name;
      info.interfaceIndex = index;
      // The size before push_back is the position of the new record. Positions are stored rather
      // than pointers because they survive a reallocation.
      found = byIndex.emplace(index, adapters.size()).first;
      adapters.push_back(std::move(info));
    }
    // Address entries carry the flags of the link too; keep the first seen.
    flagsByIndex.emplace(index, flags);
    return &adapters[found->second];
  };
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (entry->ifa_name && entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET)
      adapterFor(entry->ifa_name, entry->ifa_flags);
  }
  // One pass per family gives the IPv4-before-IPv6 order that AdapterInfo::addresses promises,
  // however the system mixes them.
  for (int family : {AF_INET, AF_INET6}) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_name || !entry->ifa_addr || entry->ifa_addr->sa_family != family) continue;
      AdapterInfo* adapter = adapterFor(entry->ifa_name, entry->ifa_flags);
      if (!adapter) continue;
      AddressInfo address;
      address.ipv6 = family == AF_INET6;
      if (address.ipv6) {
        std::memcpy(address.bytes.data(),
                    reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr, 16);
      } else {
        std::memcpy(address.bytes.data(),
                    &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
      }
      address.prefixLength = PrefixLength(entry->ifa_netmask, address.ipv6);
      adapter->addresses.push_back(address);
    }
  }
  // Whatever is kept was copied out of the list by now, so it can be freed before the status is
  // read.
  freeifaddrs(list);

  // adapterFor records flags along with each adapter, so the lookup by index finds an entry for
  // every one of them.
  for (auto& adapter : adapters)
    adapter.operStatus =
        OperStatus(adapter.name, adapter.interfaceIndex, flagsByIndex[adapter.interfaceIndex]);
  return adapters;
}

already_AddRefed<nsISystemAdapterIP> MakeAdapter(const AdapterInfo& info) {
  nsCOMPtr<nsISystemAdapterIP> adapter = new AdapterIP(info);
  return adapter.forget();
}

}  // namespace vemto::sysmgr

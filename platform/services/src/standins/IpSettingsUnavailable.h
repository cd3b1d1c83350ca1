// The IP settings that the system's own interfaces (what getifaddrs lists)
// do not keep: every one answers NS_ERROR_NOT_IMPLEMENTED.
#ifndef VEMTO_IPSETTINGSUNAVAILABLE_H
#define VEMTO_IPSETTINGSUNAVAILABLE_H

#include "nsISystemAdapterIP.h"
#include "standins/StandInAccess.h"

// The positions of nsISystemAdapterIP that nothing here uses.
#define VEMTO_IP_RESERVED_SLOTS \
  VEMTO_RESERVED_SLOT(7)        \
  VEMTO_RESERVED_SLOT(9)        \
  VEMTO_RESERVED_SLOT(10)       \
  VEMTO_RESERVED_SLOT(13)       \
  VEMTO_RESERVED_SLOT(15)       \
  VEMTO_RESERVED_SLOT(16)       \
  VEMTO_RESERVED_SLOT(17)       \
  VEMTO_RESERVED_SLOT(18)       \
  VEMTO_RESERVED_SLOT(19)       \
  VEMTO_RESERVED_SLOT(20)       \
  VEMTO_RESERVED_SLOT(21)       \
  VEMTO_RESERVED_SLOT(22)       \
  VEMTO_RESERVED_SLOT(23)       \
  VEMTO_RESERVED_SLOT(27)       \
  VEMTO_RESERVED_SLOT(28)       \
  VEMTO_RESERVED_SLOT(29)       \
  VEMTO_RESERVED_SLOT(30)       \
  VEMTO_RESERVED_SLOT(31)       \
  VEMTO_RESERVED_SLOT(32)       \
  VEMTO_RESERVED_SLOT(33)       \
  VEMTO_RESERVED_SLOT(34)       \
  VEMTO_RESERVED_SLOT(36)       \
  VEMTO_RESERVED_SLOT(37)       \
  VEMTO_RESERVED_SLOT(44)       \
  VEMTO_RESERVED_SLOT(45)       \
  VEMTO_RESERVED_SLOT(46)       \
  VEMTO_RESERVED_SLOT(47)       \
  VEMTO_RESERVED_SLOT(48)       \
  VEMTO_RESERVED_SLOT(49)       \
  VEMTO_RESERVED_SLOT(51)       \
  VEMTO_RESERVED_SLOT(52)

namespace vemto::standin {

// A base that refuses each setting, so a derived class overrides just those it can answer and the
// rest keep failing in the same way. It does not define the nsISupports methods; the derived class
// has to supply them.
class IpSettingsUnavailable : public nsISystemAdapterIP {
 public:
  // Fills the interface's numbered positions, so that a derived class need not define them to be
  // complete.
  VEMTO_IP_RESERVED_SLOTS
  NS_IMETHOD GetSuccessor(nsISystemAdapterIP**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Like the other getters here, it leaves the out-parameter unwritten; a caller must check the
  // result before reading the value.
  NS_IMETHOD GetAdapterFlag(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetAdapterFlag(bool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMacAddress(nsISystemMacAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDhcp(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The setters drop their argument and change nothing, and the error tells the caller so.
  NS_IMETHOD SetDhcp(bool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // None of the address objects is read or kept, so null or malformed ones get the same answer as
  // good ones.
  NS_IMETHOD SetStaticAddress(nsISystemIPv4Address*, nsISystemIPv4Address*, nsISystemIPv4Address*,
                              int32_t) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // No object is handed out, so there is no reference for the caller to release.
  NS_IMETHOD GetFirstIpv4Address(nsISystemIPv4Setting**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetDnsEnabled(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetDnsEnabled(bool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAutomaticDns(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetAutomaticDns(bool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetDnsServers(nsISystemIPv4AddressReader*, nsISystemIPv4AddressReader*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Neither of the two pointers is set, so there is no partial result with only one server.
  NS_IMETHOD GetDnsServers(nsISystemIPv4AddressReader**, nsISystemIPv4AddressReader**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetGateway(nsISystemIPv4AddressReader**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAddressFlag(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetAddressFlag(bool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIgmpVersion(uint16_t*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetIgmpVersion(uint16_t) override { return NS_ERROR_NOT_IMPLEMENTED; }

 protected:
  // Protected, so outside code cannot delete the object directly and its lifetime is left to
  // reference counting; virtual, so that deleting through this base still runs the derived
  // destructor.
  virtual ~IpSettingsUnavailable() = default;
};

}  // namespace vemto::standin

#endif

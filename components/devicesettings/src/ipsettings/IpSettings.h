// The IP settings operations the wired, wireless and mobile areas share:
// MAC address, static address or DHCP, IGMP version and the static IPv4
// address, and the name, flag and presence of the wireless and mobile
// adapters. The wired area warns through the logger "debug" when a check
// fails, clears the static flag before reading it and saves the preference
// file after a change; the others return their failures silently and save
// nothing.
#ifndef DEVICESETTINGS_IPSETTINGS_IPSETTINGS_H
#define DEVICESETTINGS_IPSETTINGS_IPSETTINGS_H

#include "common/SettingsLogger.h"
#include "ipsettings/IpAdapterLookup.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsString.h"

namespace vemto::devicesettings {

enum class IpArea { Lan, Wlan, Wwan };

class IpSettings {
 public:
  // `logger` belongs to the area object, which outlives this.
  IpSettings(IpArea area, nsILog4Logger* logger) : mArea(area), mLogger(logger) {}

  // The area's adapter (lookup of IpAdapterLookup.h), warned about when the
  // area warns.
  nsresult Adapter(nsISystemAdapterIP** aAdapter) const;
  // The same adapter in its area's own interface (wired, wireless, mobile).
  template <class Own>
  nsresult AdapterAs(Own** aAdapter) const {
    nsCOMPtr<nsISystemAdapterIP> adapter;
    nsresult rv = Adapter(getter_AddRefs(adapter));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<Own> own = do_QueryInterface(adapter);
    if (!own) return NS_ERROR_NO_INTERFACE;
    own.forget(aAdapter);
    return NS_OK;
  }

  nsresult GetIPv4Mac(nsACString& aMac) const;
  nsresult GetIsStatic(bool* aStatic) const;
  nsresult SetIsStatic(bool aStatic) const;
  nsresult GetIgmpVersion(uint16_t* aVersion) const;
  nsresult SetIgmpVersion(uint16_t aVersion) const;
  // Only the adapter's first IPv4 address; a gateway the adapter does not
  // give leaves its string as it was.
  nsresult GetIPv4StaticAddress(nsACString& aAddress, nsACString& aNetmask, nsACString& aGateway,
                                bool* aAddressFlag) const;
  nsresult SetIPv4StaticAddress(const nsACString& aAddress, const nsACString& aNetmask,
                                const nsACString& aGateway, bool aAddressFlag) const;

  // Wireless and mobile adapters.
  nsresult GetInterfaceName(nsACString& aName) const;
  nsresult GetAdapterFlag(bool* aFlag) const;
  nsresult SetAdapterFlag(bool aFlag) const;
  // Whether there is an adapter; every lookup failure is false, never an
  // error.
  nsresult GetIsPresent(bool* aPresent) const;

 private:
  bool Warns() const { return mArea == IpArea::Lan; }

  const IpArea mArea;
  nsILog4Logger* const mLogger;
};

// The base of the wired, wireless and mobile areas' objects.
class IpSettingsObject : public SettingsObject {
 protected:
  explicit IpSettingsObject(IpArea aArea) : mIp(aArea, mLogger) {}
  ~IpSettingsObject() = default;

  const IpSettings mIp;
};

}  // namespace vemto::devicesettings

// The methods an area's object hands to its IpSettings (mIp) as they are,
// defined for _class: those of every area, of the areas with IGMP (wired,
// wireless), and of the wireless and mobile adapters.
#define VEMTO_IP_SETTINGS_FORWARDERS(_class)                                                  \
  NS_IMETHODIMP _class::GetIPv4Mac(nsACString& aMac) { return mIp.GetIPv4Mac(aMac); }         \
  NS_IMETHODIMP _class::GetIsStatic(bool* aStatic) { return mIp.GetIsStatic(aStatic); }       \
  NS_IMETHODIMP _class::SetIsStatic(bool aStatic) { return mIp.SetIsStatic(aStatic); }        \
  NS_IMETHODIMP _class::GetIPv4StaticAddress(nsACString& aAddress, nsACString& aNetmask,      \
                                             nsACString& aGateway, bool* aAddressFlag) {      \
    return mIp.GetIPv4StaticAddress(aAddress, aNetmask, aGateway, aAddressFlag);              \
  }                                                                                           \
  NS_IMETHODIMP _class::SetIPv4StaticAddress(const nsACString& aAddress,                      \
                                             const nsACString& aNetmask,                      \
                                             const nsACString& aGateway, bool aAddressFlag) { \
    return mIp.SetIPv4StaticAddress(aAddress, aNetmask, aGateway, aAddressFlag);              \
  }
#define VEMTO_IP_IGMP_FORWARDERS(_class)                     \
  NS_IMETHODIMP _class::GetIgmpVersion(uint16_t* aVersion) { \
    return mIp.GetIgmpVersion(aVersion);                     \
  }                                                          \
  NS_IMETHODIMP _class::SetIgmpVersion(uint16_t aVersion) { return mIp.SetIgmpVersion(aVersion); }
#define VEMTO_IP_ADAPTER_FORWARDERS(_class)                                               \
  NS_IMETHODIMP _class::GetInterfaceName(nsACString& aName) {                             \
    return mIp.GetInterfaceName(aName);                                                   \
  }                                                                                       \
  NS_IMETHODIMP _class::GetAdapterFlag(bool* aFlag) { return mIp.GetAdapterFlag(aFlag); } \
  NS_IMETHODIMP _class::SetAdapterFlag(bool aFlag) { return mIp.SetAdapterFlag(aFlag); }  \
  NS_IMETHODIMP _class::GetIsPresent(bool* aPresent) { return mIp.GetIsPresent(aPresent); }

#endif

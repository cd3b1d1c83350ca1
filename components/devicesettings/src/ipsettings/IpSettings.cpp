/*
 * Carries out the IP settings operations of one area on the adapter that GetIpAdapter finds for
 * it. The adapter is looked up anew in each operation, so only the area and the logger last
 * between calls. Setters open an AdapterChange before the lookup and hand their outcome to its
 * Keep(), so a change that cannot begin touches no adapter. The two macros leave a method at its
 * first failure, so the order of the steps decides which outputs are already filled when an error
 * comes back.
 */
#include "ipsettings/IpSettings.h"

#include "Log4Sequence.h"
#include "common/AdapterChange.h"
#include "ipsettings/AddressRecord.h"
#include "nsCOMPtr.h"
#include "nsISystemIPv4AddressReader.h"
#include "nsISystemIPv4Setting.h"
#include "nsISystemMacAddress.h"

namespace vemto::devicesettings {

// A failure is returned at once; the wired area warns about it first.
#define IP_ENSURE_SUCCESS(expression)            \
  do {                                           \
    const nsresult ipResult_ = (expression);     \
    if (NS_FAILED(ipResult_)) {                  \
      if (Warns()) {                             \
        NS_ENSURE_SUCCESS(ipResult_, ipResult_); \
      }                                          \
      return ipResult_;                          \
    }                                            \
  } while (0)

// A record the adapter must give: NS_ERROR_UNEXPECTED without it.
#define IP_ENSURE_RECORD(record)                     \
  do {                                               \
    if (!(record)) {                                 \
      if (Warns()) {                                 \
        NS_ENSURE_TRUE(record, NS_ERROR_UNEXPECTED); \
      }                                              \
      return NS_ERROR_UNEXPECTED;                    \
    }                                                \
  } while (0)

namespace {

// Never yields Dns, which is no IP area. Wwan leaves the switch to share the return that ends the
// function.
IpAdapterKind KindOf(IpArea aArea) {
  switch (aArea) {
    case IpArea::Lan:
      return IpAdapterKind::Lan;
    case IpArea::Wlan:
      return IpAdapterKind::Wlan;
    case IpArea::Wwan:
      break;
  }
  return IpAdapterKind::Wwan;
}

}  // namespace

nsresult IpSettings::Adapter(nsISystemAdapterIP** aAdapter) const {
  IP_ENSURE_SUCCESS(GetIpAdapter(KindOf(mArea), aAdapter));
  return NS_OK;
}

nsresult IpSettings::GetIPv4Mac(nsACString& aMac) const {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  nsCOMPtr<nsISystemMacAddress> mac;
  IP_ENSURE_SUCCESS(adapter->GetMacAddress(getter_AddRefs(mac)));
  // The adapter may report success and still give no record, so the pointer is checked apart from
  // the result.
  IP_ENSURE_RECORD(mac);
  // The result is held back until the text is logged, so a failed read is logged too and then
  // returned.
  const nsresult rv = mac->GetText(aMac);
  LOG4_DEBUG(mLogger, "GetAddressMAC = %s", nsCString(aMac).get());
  return rv;
}

nsresult IpSettings::GetIsStatic(bool* aStatic) const {
  // The wired area answers "not static" for any failure; the others leave
  // the flag alone.
  if (mArea == IpArea::Lan) *aStatic = false;
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  // The adapter knows DHCP, callers ask for static: DHCP on (true) answers false. The caller's
  // flag gets this value only after the read has succeeded.
  bool dhcp = false;
  IP_ENSURE_SUCCESS(adapter->GetDhcp(&dhcp));
  *aStatic = !dhcp;
  return NS_OK;
}

nsresult IpSettings::SetIsStatic(bool aStatic) const {
  if (mArea == IpArea::Lan) LOG4_DEBUG(mLogger, "BEGIN");
  // Opened before the adapter is looked up, and its own failure is returned without the macro, so
  // even the wired area gives no warning here.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  // The flag is inverted as in GetIsStatic: static true becomes SetDhcp(false). The addresses
  // themselves are set by SetIPv4StaticAddress.
  IP_ENSURE_SUCCESS(change.Keep(adapter->SetDhcp(!aStatic)));
  return NS_OK;
}

nsresult IpSettings::GetIgmpVersion(uint16_t* aVersion) const {
  LOG4_DEBUG(mLogger, "BEGIN");
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  IP_ENSURE_SUCCESS(adapter->GetIgmpVersion(aVersion));
  return NS_OK;
}

nsresult IpSettings::SetIgmpVersion(uint16_t aVersion) const {
  LOG4_DEBUG(mLogger, "BEGIN");
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  // The version goes to the adapter as given; the adapter's answer, passed through Keep(), decides
  // the result.
  IP_ENSURE_SUCCESS(change.Keep(adapter->SetIgmpVersion(aVersion)));
  return NS_OK;
}

// Fills the outputs one by one: address, netmask, gateway, flag. A failure on the way leaves the
// earlier ones filled, so callers must not use them unless the call succeeds.
nsresult IpSettings::GetIPv4StaticAddress(nsACString& aAddress, nsACString& aNetmask,
                                          nsACString& aGateway, bool* aAddressFlag) const {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  nsCOMPtr<nsISystemIPv4Setting> first;
  IP_ENSURE_SUCCESS(adapter->GetFirstIpv4Address(getter_AddRefs(first)));
  if (mArea == IpArea::Lan) LOG4_DEBUG(mLogger, "After GetFirstIpv4Address");
  IP_ENSURE_RECORD(first);
  nsCOMPtr<nsISystemIPv4AddressReader> ip;
  IP_ENSURE_SUCCESS(first->GetAddress(getter_AddRefs(ip)));
  IP_ENSURE_RECORD(ip);
  IP_ENSURE_SUCCESS(ip->GetText(aAddress));
  // An address without its netmask is no static address to show.
  nsCOMPtr<nsISystemIPv4AddressReader> netmask;
  IP_ENSURE_SUCCESS(first->GetNetmask(getter_AddRefs(netmask)));
  IP_ENSURE_RECORD(netmask);
  IP_ENSURE_SUCCESS(netmask->GetText(aNetmask));
  // An adapter without a gateway is accepted, but a gateway that is given and cannot be read as
  // text fails the whole call.
  nsCOMPtr<nsISystemIPv4AddressReader> gateway;
  if (NS_SUCCEEDED(adapter->GetGateway(getter_AddRefs(gateway))) && gateway)
    IP_ENSURE_SUCCESS(gateway->GetText(aGateway));
  IP_ENSURE_SUCCESS(adapter->GetAddressFlag(aAddressFlag));
  return NS_OK;
}

nsresult IpSettings::SetIPv4StaticAddress(const nsACString& aAddress, const nsACString& aNetmask,
                                          const nsACString& aGateway, bool aAddressFlag) const {
  if (mArea != IpArea::Wwan) LOG4_DEBUG(mLogger, "BEGIN");
  // The address and its flag reach the state together, or neither does.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  // A text a record refuses never reaches the adapter as an empty record.
  nsCOMPtr<nsISystemIPv4Address> address, netmask, gateway;
  // All three records are made before the adapter is touched, so a bad gateway cannot leave a new
  // address behind. An empty gateway has no path of its own: the record's SetText decides whether
  // it is taken.
  IP_ENSURE_SUCCESS(MakeAddressRecord(aAddress, getter_AddRefs(address)));
  IP_ENSURE_SUCCESS(MakeAddressRecord(aNetmask, getter_AddRefs(netmask)));
  IP_ENSURE_SUCCESS(MakeAddressRecord(aGateway, getter_AddRefs(gateway)));
  IP_ENSURE_SUCCESS(adapter->SetStaticAddress(address, netmask, gateway, -1));
  IP_ENSURE_SUCCESS(adapter->SetAddressFlag(aAddressFlag));
  // Reached only when both adapter calls have succeeded; a failure of either returns earlier,
  // without Keep(). That is why a plain NS_OK is passed here.
  IP_ENSURE_SUCCESS(change.Keep(NS_OK));
  return NS_OK;
}

nsresult IpSettings::GetInterfaceName(nsACString& aName) const {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  // The name belongs to the general adapter interface, not the IP one. An adapter that does not
  // answer it gives NS_ERROR_UNEXPECTED, as a missing record does.
  nsCOMPtr<nsISystemAdapter> named = do_QueryInterface(adapter);
  IP_ENSURE_RECORD(named);
  nsAutoString name;
  IP_ENSURE_SUCCESS(named->GetName(name));
  CopyUTF16toUTF8(name, aName);
  return NS_OK;
}

nsresult IpSettings::GetAdapterFlag(bool* aFlag) const {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  // The adapter's own result is the answer, without the macro's warning.
  return adapter->GetAdapterFlag(aFlag);
}

nsresult IpSettings::SetAdapterFlag(bool aFlag) const {
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  IP_ENSURE_SUCCESS(Adapter(getter_AddRefs(adapter)));
  return change.Keep(adapter->SetAdapterFlag(aFlag));
}

// Calls GetIpAdapter directly instead of Adapter(), because a missing adapter is an ordinary
// answer here and must cause neither a warning nor an error.
nsresult IpSettings::GetIsPresent(bool* aPresent) const {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  *aPresent = NS_SUCCEEDED(GetIpAdapter(KindOf(mArea), getter_AddRefs(adapter)));
  return NS_OK;
}

}  // namespace vemto::devicesettings

/*
 * Reads and changes the DNS settings of the adapter that GetIpAdapter gives for the Dns kind,
 * looked up again in each call, so no adapter is kept between calls. Each setter begins an
 * AdapterChange before the lookup and passes the adapter's result through Keep; a step that fails
 * earlier returns without reaching Keep.
 */
#include "dns/uiDns.h"

#include "Log4Sequence.h"
#include "common/AdapterChange.h"
#include "common/SettingsLogger.h"
#include "ipsettings/AddressRecord.h"
#include "ipsettings/IpAdapterLookup.h"
#include "nsIClassInfo.h"
#include "nsISystemIPv4AddressReader.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::GetIpAdapter;
using vemto::devicesettings::IpAdapterKind;
using vemto::devicesettings::MakeAddressRecord;

NS_IMPL_CLASSINFO(uiDns, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIDNS_CID, uiIDns)
NS_IMPL_ISUPPORTS_CI(uiDns, uiIDns)

NS_IMETHODIMP uiDns::GetIsEnable(bool* aEnabled) {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  nsresult rv = GetIpAdapter(IpAdapterKind::Dns, getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  return adapter->GetDnsEnabled(aEnabled);
}

NS_IMETHODIMP uiDns::SetIsEnable(bool aEnabled) {
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  nsresult rv = GetIpAdapter(IpAdapterKind::Dns, getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  return change.Keep(adapter->SetDnsEnabled(aEnabled));
}

// Static servers are those not given by the network.
NS_IMETHODIMP uiDns::GetIsStatic(bool* aStatic) {
  nsCOMPtr<nsISystemAdapterIP> adapter;
  nsresult rv = GetIpAdapter(IpAdapterKind::Dns, getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  // The adapter stores the opposite sense: automatic true gives static false. aStatic is written
  // only when the query succeeds.
  bool automatic = false;
  rv = adapter->GetAutomaticDns(&automatic);
  if (NS_SUCCEEDED(rv)) *aStatic = !automatic;
  return rv;
}

NS_IMETHODIMP uiDns::SetIsStatic(bool aStatic) {
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  nsresult rv = GetIpAdapter(IpAdapterKind::Dns, getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  // Inverted to match GetIsStatic, so true here turns automatic DNS off; the two negations must
  // change together.
  return change.Keep(adapter->SetAutomaticDns(!aStatic));
}

// A server the adapter does not give leaves its string as it was.
NS_IMETHODIMP uiDns::GetServer(nsACString& aPrimary, nsACString& aSecondary) {
  LOG4_DEBUG(mLogger, "BEGIN");
  nsCOMPtr<nsISystemAdapterIP> adapter;
  nsresult rv = GetIpAdapter(IpAdapterKind::Dns, getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISystemIPv4AddressReader> primary, secondary;
  rv = adapter->GetDnsServers(getter_AddRefs(primary), getter_AddRefs(secondary));
  NS_ENSURE_SUCCESS(rv, rv);
  // The servers are independent: a missing primary does not stop the secondary from being read. If
  // reading the secondary's text fails, aPrimary has already been filled.
  if (primary) {
    rv = primary->GetText(aPrimary);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (secondary) return secondary->GetText(aSecondary);
  return NS_OK;
}

NS_IMETHODIMP uiDns::SetServer(const nsACString& aPrimary, const nsACString& aSecondary) {
  LOG4_DEBUG(mLogger, "BEGIN");
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterIP> adapter;
  nsresult rv = GetIpAdapter(IpAdapterKind::Dns, getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISystemIPv4Address> primary, secondary;
  // Both texts become records before the adapter is touched, so a secondary that is refused also
  // leaves the primary server unset.
  rv = MakeAddressRecord(aPrimary, getter_AddRefs(primary));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = MakeAddressRecord(aSecondary, getter_AddRefs(secondary));
  NS_ENSURE_SUCCESS(rv, rv);
  // SetDnsServers takes the reader interface, while the records come back as nsISystemIPv4Address.
  // A record that lacks the reader gives null here and ends the call with NS_ERROR_NO_INTERFACE.
  nsCOMPtr<nsISystemIPv4AddressReader> primaryRecord = do_QueryInterface(primary);
  nsCOMPtr<nsISystemIPv4AddressReader> secondaryRecord = do_QueryInterface(secondary);
  NS_ENSURE_TRUE(primaryRecord && secondaryRecord, NS_ERROR_NO_INTERFACE);
  return change.Keep(adapter->SetDnsServers(primaryRecord, secondaryRecord));
}

#include "lan/uiLan.h"

#include "Log4Sequence.h"
#include "common/AdapterChange.h"
#include "common/SettingsLogger.h"
#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsISystemAdapterLAN.h"
#include "nsISystemEAPSecurity.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::IpArea;

NS_IMPL_CLASSINFO(uiLan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UILAN_CID, uiILan)
NS_IMPL_ISUPPORTS_CI(uiLan, uiILan)

uiLan::uiLan() : IpSettingsObject(IpArea::Lan) {}

VEMTO_IP_SETTINGS_FORWARDERS(uiLan)
VEMTO_IP_IGMP_FORWARDERS(uiLan)

// The device's wired interface has this name whatever the adapters say.
NS_IMETHODIMP uiLan::GetInterfaceName(nsACString& aName) {
  aName.AssignLiteral("eth0");
  return NS_OK;
}

NS_IMETHODIMP uiLan::GetConnectionSettings(int16_t* aConnection, int16_t* aEap) {
  nsCOMPtr<nsISystemAdapterLAN> lan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterLAN>(getter_AddRefs(lan));
  if (NS_FAILED(rv)) return rv;
  rv = lan->GetConnection(aConnection);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISystemEAPSecurity> eap;
  rv = lan->GetEap(getter_AddRefs(eap));
  // An adapter without an EAP record leaves the caller's value as it was.
  if (eap) (void)eap->GetValue(aEap);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Applied at once by the adapter, and not saved: the connection settings
// belong to the adapter's own configuration.
NS_IMETHODIMP uiLan::SetConnectionSettings(int16_t aConnection, int16_t aEap) {
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterLAN> lan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterLAN>(getter_AddRefs(lan));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISystemEAPSecurity> eap = do_CreateInstance(NS_SYSTEMEAPSECURITY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(eap, NS_ERROR_UNEXPECTED);
  rv = eap->SetValue(aEap);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = change.Keep(lan->SetConnection(aConnection, eap));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

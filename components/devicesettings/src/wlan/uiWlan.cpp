// Every WLAN operation returns its failures silently and saves nothing: the
// adapter keeps its own configuration.
#include "wlan/uiWlan.h"

#include "common/AdapterChange.h"
#include "common/SecretMask.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsISystemAdapterWLAN.h"
#include "nsISystemEAPSecurity.h"
#include "nsISystemWPASecurity.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::IpArea;
using vemto::devicesettings::IsSecretMask;
using vemto::devicesettings::kSecretMask;

NS_IMPL_CLASSINFO(uiWlan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIWLAN_CID, uiIWlan)
NS_IMPL_ISUPPORTS_CI(uiWlan, uiIWlan)

uiWlan::uiWlan() : IpSettingsObject(IpArea::Wlan) {}

VEMTO_IP_SETTINGS_FORWARDERS(uiWlan)
VEMTO_IP_IGMP_FORWARDERS(uiWlan)
VEMTO_IP_ADAPTER_FORWARDERS(uiWlan)

NS_IMETHODIMP uiWlan::WlanOperation1(uint32_t aArg1, uint32_t aArg2) {
  nsCOMPtr<nsISystemAdapterWLAN> wlan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWLAN>(getter_AddRefs(wlan));
  if (NS_FAILED(rv)) return rv;
  return wlan->Operation1(int32_t(aArg1), int32_t(aArg2));
}

NS_IMETHODIMP uiWlan::WlanOperation2(uint32_t aArg1, uint32_t aArg2) {
  nsCOMPtr<nsISystemAdapterWLAN> wlan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWLAN>(getter_AddRefs(wlan));
  if (NS_FAILED(rv)) return rv;
  return wlan->Operation2(int32_t(aArg1), int32_t(aArg2));
}

// The WPA text is the network's pre-shared key: callers only learn whether
// one is set.
NS_IMETHODIMP uiWlan::GetConnectionSettings(nsACString& aText, bool* aFlag, int16_t* aValue1,
                                            int16_t* aValue2, int16_t* aValue3, int16_t* aEap,
                                            int16_t* aWpa1, int16_t* aWpa2, nsACString& aWpaText) {
  nsCOMPtr<nsISystemAdapterWLAN> wlan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWLAN>(getter_AddRefs(wlan));
  if (NS_FAILED(rv)) return rv;
  if (NS_FAILED(rv = wlan->GetConnectionText(aText))) return rv;
  if (NS_FAILED(rv = wlan->GetConnectionFlag(aFlag))) return rv;
  if (NS_FAILED(rv = wlan->GetConnectionValue1(aValue1))) return rv;
  if (NS_FAILED(rv = wlan->GetConnectionValue2(aValue2))) return rv;
  if (NS_FAILED(rv = wlan->GetConnectionValue3(aValue3))) return rv;
  nsCOMPtr<nsISystemEAPSecurity> eap;
  (void)wlan->GetEap(getter_AddRefs(eap));
  if (eap) (void)eap->GetValue(aEap);
  nsCOMPtr<nsISystemWPASecurity> wpa;
  rv = wlan->GetWpa(getter_AddRefs(wpa));
  if (wpa) {
    (void)wpa->GetValue1(aWpa1);
    (void)wpa->GetValue2(aWpa2);
    nsAutoCString key;
    if (NS_SUCCEEDED(wpa->GetText(key))) {
      if (key.IsEmpty()) {
        aWpaText.Truncate();
      } else {
        aWpaText.AssignLiteral(kSecretMask);
      }
    }
  }
  return rv;
}

NS_IMETHODIMP uiWlan::SetConnectionSettings(const nsACString& aText, bool aFlag, int16_t aValue1,
                                            int16_t aValue2, int16_t aValue3, int16_t aEap,
                                            int16_t aWpa1, int16_t aWpa2,
                                            const nsACString& aWpaText) {
  // Each text within what its field can be: the adapter's configuration
  // keeps them as they are given. The mask stands for the key already held.
  if (!vemto::devicesettings::IsSsid(aText) ||
      !(IsSecretMask(aWpaText) || vemto::devicesettings::IsWirelessKey(aWpaText)))
    return NS_ERROR_INVALID_ARG;
  // Made first: the key the mask stands for must not change before the
  // new settings are in place.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterWLAN> wlan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWLAN>(getter_AddRefs(wlan));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISystemEAPSecurity> eap = do_CreateInstance(NS_SYSTEMEAPSECURITY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!eap) return NS_ERROR_UNEXPECTED;
  if (NS_FAILED(rv = eap->SetValue(aEap))) return rv;
  nsCOMPtr<nsISystemWPASecurity> wpa = do_CreateInstance(NS_SYSTEMWPASECURITY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!wpa) return NS_ERROR_UNEXPECTED;
  if (NS_FAILED(rv = wpa->SetValue1(aWpa1))) return rv;
  if (NS_FAILED(rv = wpa->SetValue2(aWpa2))) return rv;
  // The mask the getter answered stands for the key the adapter holds.
  nsAutoCString key(aWpaText);
  if (IsSecretMask(aWpaText)) {
    nsCOMPtr<nsISystemWPASecurity> current;
    if (NS_FAILED(rv = wlan->GetWpa(getter_AddRefs(current)))) return rv;
    key.Truncate();
    if (current && NS_FAILED(rv = current->GetText(key))) return rv;
  }
  if (NS_FAILED(rv = wpa->SetText(key))) return rv;
  return change.Keep(wlan->SetConnection(aText, aFlag, aValue1, aValue2, aValue3, eap, wpa));
}

// Every WWAN operation returns its failures silently and saves nothing: the
// adapter keeps its own configuration.
#include "wwan/uiWwan.h"

#include "common/AdapterChange.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "nsISystemAdapterWWAN.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::IpArea;

NS_IMPL_CLASSINFO(uiWwan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIWWAN_CID, uiIWwan)
NS_IMPL_ISUPPORTS_CI(uiWwan, uiIWwan)

uiWwan::uiWwan() : IpSettingsObject(IpArea::Wwan) {}

// uiWlan also lists the IGMP forwarders; this class has only the settings and adapter ones.
VEMTO_IP_SETTINGS_FORWARDERS(uiWwan)
VEMTO_IP_ADAPTER_FORWARDERS(uiWwan)

NS_IMETHODIMP uiWwan::WwanOperation1(uint32_t aArg) {
  // The adapter is looked up again on each call and asked for its WWAN interface, so a failed
  // lookup is the answer and no pointer is kept between calls.
  nsCOMPtr<nsISystemAdapterWWAN> wwan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWWAN>(getter_AddRefs(wwan));
  if (NS_FAILED(rv)) return rv;
  // The argument is passed on as signed: 0xFFFFFFFF reaches the adapter as -1.
  return wwan->Operation1(int32_t(aArg));
}

NS_IMETHODIMP uiWwan::WwanOperation2(uint32_t aArg) {
  nsCOMPtr<nsISystemAdapterWWAN> wwan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWWAN>(getter_AddRefs(wwan));
  if (NS_FAILED(rv)) return rv;
  return wwan->Operation2(int32_t(aArg));
}

NS_IMETHODIMP uiWwan::GetWwanString(nsACString& aText) {
  nsCOMPtr<nsISystemAdapterWWAN> wwan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWWAN>(getter_AddRefs(wwan));
  if (NS_FAILED(rv)) return rv;
  return wwan->GetText(aText);
}

NS_IMETHODIMP uiWwan::SetWwanString(const nsACString& aText) {
  // An access point name, as the adapter's configuration takes it.
  if (!vemto::devicesettings::IsApn(aText)) return NS_ERROR_INVALID_ARG;
  // Begun before the adapter is looked up, as in uiWlan: if the change cannot begin, its own code
  // is the answer and the adapter is not touched.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterWWAN> wwan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWWAN>(getter_AddRefs(wwan));
  if (NS_FAILED(rv)) return rv;
  // The result of SetText goes through Keep, whose answer the caller gets.
  return change.Keep(wwan->SetText(aText));
}

// Every WWAN operation returns its failures silently and saves nothing: the
// adapter keeps its own configuration.
#include "wwan/uiWwan.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "nsISystemAdapterWWAN.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::IpArea;

NS_IMPL_CLASSINFO(uiWwan, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIWWAN_CID, uiIWwan)
NS_IMPL_ISUPPORTS_CI(uiWwan, uiIWwan)

uiWwan::uiWwan() : IpSettingsObject(IpArea::Wwan) {}

NS_IMETHODIMP uiWwan::GetInterfaceName(nsACString& aName) { return mIp.GetInterfaceName(aName); }
NS_IMETHODIMP uiWwan::GetIPv4Mac(nsACString& aMac) { return mIp.GetIPv4Mac(aMac); }
NS_IMETHODIMP uiWwan::GetIsStatic(bool* aStatic) { return mIp.GetIsStatic(aStatic); }
NS_IMETHODIMP uiWwan::SetIsStatic(bool aStatic) { return mIp.SetIsStatic(aStatic); }
NS_IMETHODIMP uiWwan::GetAdapterFlag(bool* aFlag) { return mIp.GetAdapterFlag(aFlag); }
NS_IMETHODIMP uiWwan::SetAdapterFlag(bool aFlag) { return mIp.SetAdapterFlag(aFlag); }
NS_IMETHODIMP uiWwan::GetIsPresent(bool* aPresent) { return mIp.GetIsPresent(aPresent); }
NS_IMETHODIMP uiWwan::GetIPv4StaticAddress(nsACString& aAddress, nsACString& aNetmask,
                                           nsACString& aGateway, bool* aAddressFlag) {
  return mIp.GetIPv4StaticAddress(aAddress, aNetmask, aGateway, aAddressFlag);
}
NS_IMETHODIMP uiWwan::SetIPv4StaticAddress(const nsACString& aAddress, const nsACString& aNetmask,
                                           const nsACString& aGateway, bool aAddressFlag) {
  return mIp.SetIPv4StaticAddress(aAddress, aNetmask, aGateway, aAddressFlag);
}

NS_IMETHODIMP uiWwan::WwanOperation1(uint32_t aArg) {
  nsCOMPtr<nsISystemAdapterWWAN> wwan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWWAN>(getter_AddRefs(wwan));
  if (NS_FAILED(rv)) return rv;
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
  nsCOMPtr<nsISystemAdapterWWAN> wwan;
  nsresult rv = mIp.AdapterAs<nsISystemAdapterWWAN>(getter_AddRefs(wwan));
  if (NS_FAILED(rv)) return rv;
  return wwan->SetText(aText);
}

#include "ipsettings/AddressRecord.h"

#include "common/SettingText.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"

namespace vemto::devicesettings {

nsresult MakeAddressRecord(const nsACString& aText, nsISystemIPv4Address** aRecord) {
  *aRecord = nullptr;
  // A record may read its text as a C string and keep "10.0.0.1\0junk" as
  // 10.0.0.1: such a text is no address.
  if (HasNul(aText)) return NS_ERROR_INVALID_ARG;
  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemIPv4Address> record = do_CreateInstance(NS_SYSTEMIPV4STRUCTURE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!record) return NS_ERROR_UNEXPECTED;
  rv = record->SetText(aText);
  if (NS_FAILED(rv)) return rv;
  record.forget(aRecord);
  return NS_OK;
}

}  // namespace vemto::devicesettings

#include "ipsettings/AddressRecord.h"

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"

namespace vemto::devicesettings {

nsresult MakeAddressRecord(const nsACString& aText, nsISystemIPv4Address** aRecord) {
  *aRecord = nullptr;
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

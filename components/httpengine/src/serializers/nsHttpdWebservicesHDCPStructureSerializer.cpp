/*
 * Turns an nsISystemHDCPStructure into a property bag held by a variant: the object is queried for
 * the interface, its three values are read into locals, and a new bag is filled from them. The
 * variant is written last, so an error in any earlier step is returned with the variant untouched.
 * The class keeps no state between calls.
 */
#include "serializers/nsHttpdWebservicesHDCPStructureSerializer.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsISystemHDCPStructure.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIWritableVariant.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsHttpdWebservicesHDCPStructureSerializer, nsIHttpdWebservicesSerializer)

NS_IMETHODIMP
nsHttpdWebservicesHDCPStructureSerializer::Serialize(nsIHttpdWebservices*,
                                                     nsIHttpdWebservicesProvider*,
                                                     const nsIID& aIID, nsISupports* aObject,
                                                     nsIWritableVariant* aOut) {
  // The test is on the interface the caller names, not on the object, and it comes first: another
  // IID gives NS_ERROR_FAILURE even when the pointers are null.
  if (!aIID.Equals(NS_GET_IID(nsISystemHDCPStructure))) return NS_ERROR_FAILURE;
  NS_ENSURE_ARG_POINTER(aOut);
  nsresult rv = aObject ? NS_OK : NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISystemHDCPStructure> record = do_QueryInterface(aObject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  bool keyStatus = false;
  bool supported = false;
  nsAutoCString version;
  rv = record->GetKeyStatus(&keyStatus);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->GetSupported(&supported);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->GetVersion(version);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIWritablePropertyBag2> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bag->SetPropertyAsBool(u"keyStatus"_ns, keyStatus);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bag->SetPropertyAsBool(u"supported"_ns, supported);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bag->SetPropertyAsACString(u"version"_ns, version);
  NS_ENSURE_SUCCESS(rv, rv);

  // The bag is stored under nsIWritablePropertyBag2, so that is the interface ID the variant
  // reports for it.
  rv = aOut->SetAsInterface(NS_GET_IID(nsIWritablePropertyBag2), bag);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP
nsHttpdWebservicesHDCPStructureSerializer::Parse(nsIHttpdWebservices*, nsIHttpdWebservicesProvider*,
                                                 nsIVariant*, const nsIID&, nsISupports**) {
  return NS_ERROR_FAILURE;
}

/*
 * Converts a property bag into an AMF array keyed by property name. Serialize enumerates the bag,
 * sends each value through the service and stores the converted element under its name; the first
 * failure ends the call. There is no way back: Parse fails whatever it is given.
 */
#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFArray.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"
#include "serializers/nsAMFSerializers.h"
#include "values/AMFValues.h"

namespace {

constexpr nsCID kAnyCID = NS_AMFANY_CID;

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFPropertyBagSerializer, nsIAMFServiceSerializer)

NS_IMETHODIMP nsAMFPropertyBagSerializer::Serialize(nsIAMFService* aService,
                                                    nsIAMFServiceProvider* aProvider, const nsIID&,
                                                    nsISupports* aObject, nsIAMFAny* aValue) {
  NS_ENSURE_ARG_POINTER(aService);
  NS_ENSURE_ARG_POINTER(aValue);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aObject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> properties;
  rv = bag->GetEnumerator(getter_AddRefs(properties));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFArray> list;
  rv = vemto::amf::NewBoundArray(aValue, list);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> item;
  while (NS_SUCCEEDED(properties->GetNext(getter_AddRefs(item)))) {
    // An item that is no nsIProperty fails the whole conversion; it is not skipped.
    nsCOMPtr<nsIProperty> property = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsString name;
    rv = property->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIVariant> datum;
    rv = property->GetValue(getter_AddRefs(datum));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIAMFAny> element = do_CreateInstance(kAnyCID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // Naming nsIVariant has the datum converted as a variant, so a bag nested inside it comes back
    // to the service as that variant's interface value.
    rv = aService->SerializeObject(aProvider, &NS_GET_IID(nsIVariant), datum, element);
    NS_ENSURE_SUCCESS(rv, rv);
    // Bag names are UTF-16 and the array's keys UTF-8, so the name is converted here.
    rv = list->SetElement(NS_ConvertUTF16toUTF8(name), element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP nsAMFPropertyBagSerializer::Parse(nsIAMFService*, nsIAMFServiceProvider*, nsIAMFAny*,
                                                const nsIID&, nsISupports** aResult) {
  if (aResult) *aResult = nullptr;
  return NS_ERROR_FAILURE;
}

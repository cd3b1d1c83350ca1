/*
 * Converts nsIArray and nsICollection objects into AMF arrays, and AMF arrays of texts back into
 * platform arrays. Serialize walks the source with its enumerator and sends each element back
 * through the service, so nested objects are converted in turn; the first element that fails ends
 * the call. Parse relies on the provider to make an object from each text and is lenient about
 * single elements.
 */
#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFArray.h"
#include "nsIArray.h"
#include "nsICollection.h"
#include "nsIEnumerator.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"
#include "serializers/nsAMFSerializers.h"
#include "values/AMFValues.h"

namespace {

constexpr nsCID kAnyCID = NS_AMFANY_CID;

// Converts one element through the service and appends it.
nsresult AppendConverted(nsIAMFService* aService, nsIAMFServiceProvider* aProvider,
                         nsIAMFArray* aList, nsISupports* aElement) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFAny> value = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The interface ID is null because the enumerators hand out plain nsISupports pointers, with no
  // more specific type to name.
  rv = aService->SerializeObject(aProvider, nullptr, aElement, value);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aList->AppendElement(value);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFCollectionSerializer, nsIAMFServiceSerializer)

NS_IMETHODIMP nsAMFCollectionSerializer::Serialize(nsIAMFService* aService,
                                                   nsIAMFServiceProvider* aProvider,
                                                   const nsIID& aIID, nsISupports* aObject,
                                                   nsIAMFAny* aValue) {
  NS_ENSURE_ARG_POINTER(aService);
  NS_ENSURE_ARG_POINTER(aValue);
  nsCOMPtr<nsIArray> array = do_QueryInterface(aObject);
  nsCOMPtr<nsIAMFArray> list;
  nsresult rv = NS_OK;
  // Both tests matter: an object passed under another interface ID takes the collection path
  // below, even if it also implements nsIArray.
  if (aIID.Equals(NS_GET_IID(nsIArray)) && array) {
    nsCOMPtr<nsISimpleEnumerator> elements;
    rv = array->Enumerate(getter_AddRefs(elements));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = vemto::amf::NewBoundArray(aValue, list);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupports> element;
    // A failing GetNext marks the end of the walk; HasMoreElements is not consulted.
    while (NS_SUCCEEDED(elements->GetNext(getter_AddRefs(element)))) {
      rv = AppendConverted(aService, aProvider, list, element);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  nsCOMPtr<nsICollection> collection = do_QueryInterface(aObject);
  if (!collection) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIEnumerator> items;
  rv = collection->Enumerate(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = vemto::amf::NewBoundArray(aValue, list);
  NS_ENSURE_SUCCESS(rv, rv);
  // A failing First is taken as an empty collection, and the array already bound to aValue is then
  // the complete result.
  if (NS_FAILED(items->First())) return NS_OK;
  nsCOMPtr<nsISupports> item;
  while (NS_SUCCEEDED(items->CurrentItem(getter_AddRefs(item)))) {
    rv = AppendConverted(aService, aProvider, list, item);
    NS_ENSURE_SUCCESS(rv, rv);
    if (NS_FAILED(items->Next())) break;
  }
  return NS_OK;
}

NS_IMETHODIMP nsAMFCollectionSerializer::Parse(nsIAMFService*, nsIAMFServiceProvider* aProvider,
                                               nsIAMFAny* aValue, const nsIID& aIID,
                                               nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsILog4Logger> log = vemto::logservice::GetLogger("system");
  nsresult rv = NS_OK;
  nsCOMPtr<nsIMutableArray> result = do_CreateInstance(NS_VEMTO_ARRAY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(log, "Unable to get nsAMFArray length");
    return rv;
  }
  if (!aIID.Equals(NS_GET_IID(nsIArray))) {
    result.forget(aResult);
    return NS_OK;
  }
  NS_ENSURE_ARG_POINTER(aValue);
  NS_ENSURE_ARG_POINTER(aProvider);
  nsCOMPtr<nsISupports> object;
  rv = aValue->GetInterface(getter_AddRefs(object));
  nsCOMPtr<nsIAMFArray> list;
  // The query writes its result to rv, so a value without an interface and an interface that is no
  // nsIAMFArray both end in the branch below.
  if (NS_SUCCEEDED(rv)) list = do_QueryInterface(object, &rv);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(log, "Unable to get Array for nsAMFAny object.");
    return rv;
  }
  uint32_t length = 0;
  rv = list->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  // A bad element is logged and left out; the others still arrive.
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISupports> element;
    nsCOMPtr<nsIAMFAny> text;
    if (NS_SUCCEEDED(list->GetElementAt(int32_t(i), getter_AddRefs(element)))) {
      text = do_QueryInterface(element);
    }
    if (!text) {
      LOG4_ERROR(log, "Unable to get element at index %i", int(i));
      continue;
    }
    nsCString data;
    nsCOMPtr<nsISupports> made;
    // Success without an object counts as a bad element too. If the second of three elements is
    // bad, the result holds two objects, so its indexes need not match those of the AMF array.
    if (NS_FAILED(text->GetACString(data)) ||
        NS_FAILED(aProvider->StringToObject(data, getter_AddRefs(made))) || !made) {
      LOG4_ERROR(log, "Unable to get ISupports object from AMF element");
      continue;
    }
    // The false asks for a strong reference; a weak one would not keep the object alive once made
    // is released at the end of this pass.
    result->AppendElement(made, false);
  }
  result.forget(aResult);
  return NS_OK;
}

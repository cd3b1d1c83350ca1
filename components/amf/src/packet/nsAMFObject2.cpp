#include "packet/nsAMFObject2.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsAMFObject2, nsIAMFObject2)

nsresult nsAMFObject2::Init() {
  nsresult rv = NS_OK;
  mHeaders = do_CreateInstance(NS_VEMTO_ARRAY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mBodies = do_CreateInstance(NS_VEMTO_ARRAY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::GetVersion(uint16_t* aVersion) {
  *aVersion = mVersion;
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::SetVersion(uint16_t aVersion) {
  NS_ENSURE_TRUE(aVersion == nsIAMFObject2::AMF0 || aVersion == nsIAMFObject2::AMF3,
                 NS_ERROR_FAILURE);
  mVersion = aVersion;
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::GetHeaders(nsIArray** aHeaders) {
  nsCOMPtr<nsIArray> headers(mHeaders.get());
  headers.forget(aHeaders);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::GetBodies(nsIArray** aBodies) {
  nsCOMPtr<nsIArray> bodies(mBodies.get());
  bodies.forget(aBodies);
  return NS_OK;
}

nsresult nsAMFObject2::NewRecord(nsIVariant* aValue, nsCOMPtr<nsIWritablePropertyBag2>& aRecord) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  aRecord = do_QueryInterface(bag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bag->SetProperty(u"value"_ns, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::AddHeader(const nsAString& aName, bool aMustUnderstand,
                                      nsIVariant* aValue) {
  nsCOMPtr<nsIWritablePropertyBag2> record;
  nsresult rv = NewRecord(aValue, record);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetPropertyAsAString(u"key"_ns, aName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetPropertyAsBool(u"required"_ns, aMustUnderstand);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mHeaders->AppendElement(record, false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::AddBody(const nsAString& aTarget, const nsAString& aResponse,
                                    nsIVariant* aValue) {
  nsCOMPtr<nsIWritablePropertyBag2> record;
  nsresult rv = NewRecord(aValue, record);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetPropertyAsAString(u"target"_ns, aTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetPropertyAsAString(u"response"_ns, aResponse);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mBodies->AppendElement(record, false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

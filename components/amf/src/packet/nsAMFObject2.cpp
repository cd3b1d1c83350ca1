/*
 * Builds the second-generation packet, in which each header or body is a property bag in a mutable
 * array. AddHeader and AddBody differ only in the list and in the keys they set, so each passes
 * AppendRecord a lambda that fills in its own two keys. The values are stored as the variants they
 * come as, with no wrapping. As in nsAMFObject, PacketLists::Init must have made the lists first.
 */
#include "packet/nsAMFObject2.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

namespace {

// A record holding aValue as its "value" and the keys aFill sets, appended
// to aList; the list is unchanged unless everything succeeded.
template <class Fill>
nsresult AppendRecord(nsIMutableArray* aList, nsIVariant* aValue, Fill&& aFill) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The same bag through its second interface: SetProperty takes a variant, while the typed
  // setters the lambdas use belong to nsIWritablePropertyBag2.
  nsCOMPtr<nsIWritablePropertyBag2> record = do_QueryInterface(bag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bag->SetProperty(u"value"_ns, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aFill(record.get());
  NS_ENSURE_SUCCESS(rv, rv);
  // False asks for a strong reference; the list must own the record, since the local pointers let
  // go of it on return.
  rv = aList->AppendElement(record, false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFObject2, nsIAMFObject2)

NS_IMETHODIMP nsAMFObject2::GetVersion(uint16_t* aVersion) {
  *aVersion = mVersion;
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::SetVersion(uint16_t aVersion) {
  // A refused version leaves the earlier one in place.
  NS_ENSURE_TRUE(aVersion == nsIAMFObject2::AMF0 || aVersion == nsIAMFObject2::AMF3,
                 NS_ERROR_FAILURE);
  mVersion = aVersion;
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::GetHeaders(nsIArray** aHeaders) {
  // The same list seen through its read-only base interface, not a copy, so later additions show
  // in it.
  nsCOMPtr<nsIArray> headers(mHeaders.get());
  headers.forget(aHeaders);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::GetBodies(nsIArray** aBodies) {
  nsCOMPtr<nsIArray> bodies(mBodies.get());
  bodies.forget(aBodies);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject2::AddHeader(const nsAString& aName, bool aMustUnderstand,
                                      nsIVariant* aValue) {
  // The lambda captures the arguments by reference, which holds because AppendRecord runs it
  // before returning.
  return AppendRecord(mHeaders, aValue, [&](nsIWritablePropertyBag2* aRecord) {
    nsresult rv = aRecord->SetPropertyAsAString(u"key"_ns, aName);
    NS_ENSURE_SUCCESS(rv, rv);
    return aRecord->SetPropertyAsBool(u"required"_ns, aMustUnderstand);
  });
}

NS_IMETHODIMP nsAMFObject2::AddBody(const nsAString& aTarget, const nsAString& aResponse,
                                    nsIVariant* aValue) {
  return AppendRecord(mBodies, aValue, [&](nsIWritablePropertyBag2* aRecord) {
    nsresult rv = aRecord->SetPropertyAsAString(u"target"_ns, aTarget);
    NS_ENSURE_SUCCESS(rv, rv);
    return aRecord->SetPropertyAsAString(u"response"_ns, aResponse);
  });
}

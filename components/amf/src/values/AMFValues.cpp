/*
 * Creates AMF values and arrays by class ID and attaches each to its holder before the caller
 * fills it.
 */
#include "values/AMFValues.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"

namespace vemto::amf {

namespace {
constexpr nsCID kAnyCID = NS_AMFANY_CID;
constexpr nsCID kArrayCID = NS_AMFARRAY_CID;
}  // namespace

// If InitInterface fails, aList still holds the new array.
nsresult NewBoundArray(nsIAMFAny* aValue, nsCOMPtr<nsIAMFArray>& aList) {
  nsresult rv = NS_OK;
  aList = do_CreateInstance(kArrayCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aValue->InitInterface(aList);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The element is appended before it has been given a value.
nsresult AppendNewValue(nsIAMFArray* aList, nsCOMPtr<nsIAMFAny>& aElement) {
  nsresult rv = NS_OK;
  aElement = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aList->AppendElement(aElement);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::amf

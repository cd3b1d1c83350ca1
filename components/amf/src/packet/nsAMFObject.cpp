/*
 * Builds the packet out of the same value types the parser produces: each header or body is an
 * nsIAMFArray with three named entries, wrapped in an nsIAMFAny and appended to its list.
 * AddHeader and AddBody turn their plain arguments into values and leave the rest to AppendRecord.
 * AddResponseBody takes the reply address from a request's body record and goes on through
 * AddBody. The lists come from PacketLists::Init, which must have succeeded before any of these
 * methods is called.
 */
#include "packet/nsAMFObject.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsString.h"

namespace {

using vemto::amf::kAMFArrayCID;
constexpr nsCID kAnyCID = NS_AMFANY_CID;

nsresult NewText(const nsACString& aText, nsCOMPtr<nsIAMFAny>& aValue) {
  nsresult rv = NS_OK;
  // aValue is set before the text is, so on failure it may hold a value without its text; callers
  // use it only on success.
  aValue = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aValue->InitACString(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A record of three entries, wrapped in a value and appended to aList; the
// list is unchanged unless everything succeeded.
nsresult AppendRecord(nsIAMFArray* aList, const char* aFirstKey, nsIAMFAny* aFirst,
                      const char* aSecondKey, nsIAMFAny* aSecond, nsIAMFAny* aValue) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFArray> record = do_CreateInstance(kAMFArrayCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetElement(nsDependentCString(aFirstKey), aFirst);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetElement(nsDependentCString(aSecondKey), aSecond);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetElement("value"_ns, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  // The list holds values, not bare arrays, so the record is wrapped, just as AnyModel::Finish
  // wraps an array that was read.
  nsCOMPtr<nsIAMFAny> wrapper = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = wrapper->InitInterface(record);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aList->AppendElement(wrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFObject, nsIAMFObject)

NS_IMETHODIMP nsAMFObject::GetVersion(uint16_t* aVersion) {
  *aVersion = mVersion;
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject::SetVersion(uint16_t aVersion) {
  // Any number is accepted here, unlike in nsAMFObject2, which refuses all but two.
  mVersion = aVersion;
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject::GetHeaders(nsIAMFArray** aHeaders) {
  // The caller gets its own reference to the live list, not a copy: what it appends there becomes
  // part of the packet.
  nsCOMPtr<nsIAMFArray> list = mHeaders;
  list.forget(aHeaders);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject::GetBodies(nsIAMFArray** aBodies) {
  nsCOMPtr<nsIAMFArray> list = mBodies;
  list.forget(aBodies);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject::AddHeader(const nsACString& aName, bool aRequired, nsIAMFAny* aValue) {
  nsCOMPtr<nsIAMFAny> name;
  nsresult rv = NewText(aName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFAny> required = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = required->InitBool(aRequired);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AppendRecord(mHeaders, "key", name, "required", required, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject::AddBody(const nsACString& aTarget, const nsACString& aResponse,
                                   nsIAMFAny* aValue) {
  nsCOMPtr<nsIAMFAny> target, response;
  nsresult rv = NewText(aTarget, target);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NewText(aResponse, response);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AppendRecord(mBodies, "target", target, "response", response, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFObject::AddResponseBody(const nsACString& aSuffix, nsIAMFArray* aRequestBody,
                                           nsIAMFAny* aValue) {
  NS_ENSURE_ARG(aRequestBody);
  nsCOMPtr<nsISupports> entry;
  nsresult rv = aRequestBody->GetElement("response"_ns, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  // The records AddBody builds hold a value there; anything else is no text.
  nsCOMPtr<nsIAMFAny> response = do_QueryInterface(entry);
  // The query also gives null for a null entry, so both cases end here.
  NS_ENSURE_TRUE(response, NS_ERROR_FAILURE);
  nsCString target;
  rv = response->GetACString(target);
  NS_ENSURE_SUCCESS(rv, rv);
  // The request's response name becomes the start of the reply's target: "/1" with the suffix
  // "/onResult" gives "/1/onResult".
  target.Append(aSuffix);
  // The text "null", not a null value, is the AMF way to say that no answer to this body is
  // expected.
  rv = AddBody(target, "null"_ns, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

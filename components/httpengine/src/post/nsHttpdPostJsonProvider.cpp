/*
 * Answers POST bodies that hold JSON calls. DealMethod parses the body into a variant and picks
 * the single or the batch path by its type; both go through CallMethod, which prepares the
 * arguments, runs the dispatcher and turns the outcome into a status and an optional result.
 * Outcomes that a status can describe travel in aStatus with NS_OK, while a returned failure
 * becomes 500. One resolver serves all calls of a request and is detached when DealMethod returns.
 */
#include "post/nsHttpdPostJsonProvider.h"

#include "Log4Sequence.h"
#include "dispatch/CallerGone.h"
#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdResponse.h"
#include "nsIWebserverContext.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIWritableVariant.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/JsonUtils.h"
#include "vemto/VariantUtils.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

// The object a JSON object was read into (a property bag held by a
// variant); null for any other value.
nsCOMPtr<nsIPropertyBag> CallObject(nsIVariant* aValue) {
  // A batch element that is no variant arrives here as null.
  if (!aValue) return nullptr;
  uint16_t type = 0;
  // Numbers, strings and arrays stop here, so that the object is asked for only when the variant
  // holds an interface.
  if (NS_FAILED(aValue->GetDataType(&type)) ||
      (type != nsIDataType::VTYPE_INTERFACE && type != nsIDataType::VTYPE_INTERFACE_IS)) {
    return nullptr;
  }
  nsCOMPtr<nsISupports> held;
  if (NS_FAILED(aValue->GetAsISupports(getter_AddRefs(held)))) return nullptr;
  // An interface variant may hold something other than a property bag; the query then gives null,
  // which callers answer with 400.
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(held);
  return bag;
}

}  // namespace

NS_IMETHODIMP nsHttpdPostJsonProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsIHttpdResponse* response = aData->mResponse;
  NS_ENSURE_TRUE(response, NS_ERROR_INVALID_ARG);
  // Remote calls are for authenticated users only.
  if (!aData->mUserContext) return response->SetStatus(403);

  nsCOMPtr<nsIVariant> request;
  // A request without a body is treated like unreadable JSON and gets 400; only a body over the
  // parser's size limit gets 413.
  nsresult rv = aData->mBody ? JsonUtils::parseFromStream(aData->mBody, getter_AddRefs(request))
                             : NS_ERROR_ILLEGAL_VALUE;
  if (rv == NS_ERROR_FILE_TOO_BIG) return response->SetStatus(413);
  if (NS_FAILED(rv) || !request) return response->SetStatus(400);

  uint16_t type = 0;
  rv = request->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  Resolver resolver = MakeResolver(aData);
  // Stands when neither branch below runs: a body such as 42 is valid JSON but neither object nor
  // array, so rv is still a success, result is null and 400 is sent.
  uint16_t status = 400;
  nsCOMPtr<nsIVariant> result;
  if (type == nsIDataType::VTYPE_INTERFACE || type == nsIDataType::VTYPE_INTERFACE_IS) {
    rv = DealSingleMethod(resolver, request, status, getter_AddRefs(result));
  } else if (type == nsIDataType::VTYPE_ARRAY) {
    rv = DealMultipleMethod(resolver, request, aData->mTransport, status, getter_AddRefs(result));
  }
  // A batch given up because its caller is gone (NS_ERROR_ABORT) ends here too.
  if (NS_FAILED(rv)) return response->SetStatus(500);
  // No result means a bare status: 204 for a call that returned nothing, or a refusal such as 400
  // or 413.
  if (!result) return response->SetStatus(status);

  nsAutoCString text;
  // Serialized before the response is touched, so a failure here still gives a plain 500 without
  // half a body or a JSON content type.
  rv = JsonUtils::serializeToJSON(result, text);
  if (NS_FAILED(rv)) return response->SetStatus(500);
  rv = response->SetBodyACString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  response->SetHeader("Content-Type"_ns, "application/json; charset=UTF-8"_ns);
  return response->SetStatus(status);
}

nsresult nsHttpdPostJsonProvider::DealSingleMethod(nsIHttpdWebservicesProvider* aResolver,
                                                   nsIVariant* aRequest, uint16_t& aStatus,
                                                   nsIVariant** aResult) {
  nsCOMPtr<nsIPropertyBag> call = CallObject(aRequest);
  if (!call) {
    aStatus = 400;
    return NS_OK;
  }
  return CallMethod(aResolver, call, aStatus, aResult);
}

nsresult nsHttpdPostJsonProvider::DealMultipleMethod(nsIHttpdWebservicesProvider* aResolver,
                                                     nsIVariant* aRequest,
                                                     nsISocketTransport* aCaller, uint16_t& aStatus,
                                                     nsIVariant** aResult) {
  nsVariantArrayHolder calls;
  nsresult rv = aRequest->GetAsArray(&calls.mType, &calls.mIID, &calls.mCount, &calls.mData);
  const bool variants =
      calls.mType == nsIDataType::VTYPE_INTERFACE || calls.mType == nsIDataType::VTYPE_INTERFACE_IS;
  // An empty array is refused like a malformed one, so below this point there is at least one call
  // and the allocation size is not zero.
  if (NS_FAILED(rv) || !variants || calls.mCount == 0 || !calls.mData) {
    aStatus = 400;
    return NS_OK;
  }
  // Refused whole before any call runs: a batch is one request's worth of
  // work on one worker thread.
  if (!TakesCalls(calls.mCount)) {
    aStatus = 413;
    return NS_OK;
  }

  // Zeroed, because the loop can be left early and answers then holds slots that were never
  // filled; they must be null and not garbage. The loop fills the same memory through records.
  auto* records = static_cast<nsIVariant**>(calloc(calls.mCount, sizeof(nsIVariant*)));
  NS_ENSURE_TRUE(records, NS_ERROR_OUT_OF_MEMORY);
  nsVariantArrayHolder answers(nsIDataType::VTYPE_INTERFACE_IS, NS_GET_IID(nsIVariant),
                               calls.mCount, records);
  // Record i answers call i, and a failed call does not stop the ones after it. For a batch of a
  // call with a result, the number 5 and a call without a result, the codes are 200, 400 and 200,
  // and only the first record has a "result".
  for (uint32_t i = 0; i < calls.mCount; ++i) {
    // Nobody is left to take the answer: the calls not begun are not made.
    if (i > 0 && vemto::httpengine::CallerGone(aCaller)) return NS_ERROR_ABORT;
    nsCOMPtr<nsIVariant> element = do_QueryInterface(calls.Elements<nsISupports*>()[i]);
    nsCOMPtr<nsIPropertyBag> call = CallObject(element);
    // Kept for an element that is no object; CallMethod replaces it otherwise.
    uint16_t code = 400;
    nsCOMPtr<nsIVariant> result;
    // A hard failure is confined to its own record as 500. Failing to build a record, in contrast,
    // ends the whole batch, since the answer would have a gap.
    if (call && NS_FAILED(CallMethod(aResolver, call, code, getter_AddRefs(result)))) {
      code = 500;
      result = nullptr;
    }
    // Callers of a batch take 200 for success: a call without result keeps
    // it and simply has no "result".
    if (code == 204) code = 200;
    nsCOMPtr<nsIWritablePropertyBag2> record =
        do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = record->SetPropertyAsUint32(u"code"_ns, code);
    NS_ENSURE_SUCCESS(rv, rv);
    // Also set for code 424, where the result is the error record of the service.
    if (result) {
      nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(record, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = writable->SetProperty(u"result"_ns, result);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = WrapBag(record, &records[i]);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<nsIWritableVariant> answer = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = answer->SetAsArray(answers.mType, &answers.mIID, answers.mCount, answers.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  // The batch as a whole is 207 even if each call in it failed; callers have to look at the codes.
  aStatus = 207;
  answer.forget(aResult);
  return NS_OK;
}

nsresult nsHttpdPostJsonProvider::CallMethod(nsIHttpdWebservicesProvider* aResolver,
                                             nsIPropertyBag* aCall, uint16_t& aStatus,
                                             nsIVariant** aResult) {
  *aResult = nullptr;
  // The target must be present and convertible to a string. Otherwise the call is answered 400
  // before any arguments are prepared.
  nsCOMPtr<nsIVariant> targetValue;
  nsAutoCString target;
  if (NS_FAILED(aCall->GetProperty(u"target"_ns, getter_AddRefs(targetValue))) || !targetValue ||
      NS_FAILED(targetValue->GetAsAUTF8String(target))) {
    aStatus = 400;
    return NS_OK;
  }
  // No "args" means no arguments.
  nsCOMPtr<nsIVariant> argsValue;
  if (NS_FAILED(aCall->GetProperty(u"args"_ns, getter_AddRefs(argsValue)))) argsValue = nullptr;
  Arguments args;
  // args owns what is handed out here, so each return below releases the vector.
  nsresult rv = mDispatcher->PrepareArgumentsArray(argsValue, &args.count, &args.values);
  if (NS_FAILED(rv)) {
    // Arguments that are no array are the caller's mistake (400), as the
    // dispatcher answers them; anything else is ours.
    bool reported = false;
    aStatus = nsHttpdWebservices::StatusFor(rv, &reported);
    // With reported set, the failure itself is returned and the callers make it 500, whatever
    // aStatus says; without it, aStatus is the answer.
    if (reported) return rv;
    return NS_OK;
  }

  uint16_t status = 0;
  nsCOMPtr<nsIVariant> result;
  const nsresult called = mDispatcher->Call(target, aResolver, args.count, args.values, &status,
                                            getter_AddRefs(result));
  aStatus = status;
  // Two outcomes come back from the dispatcher. A status other than 200 is final, and called and
  // result are then ignored; with 200, called tells whether the service itself succeeded.
  if (status != 200) return NS_OK;
  if (NS_SUCCEEDED(called)) {
    if (result) {
      result.forget(aResult);
    } else {
      // Tells DealMethod to send no body; the batch loop turns it back into 200.
      aStatus = 204;
    }
    return NS_OK;
  }
  return TakeErrorRecord(aStatus, aResult);
}

nsresult nsHttpdPostJsonProvider::TakeErrorRecord(uint16_t& aStatus, nsIVariant** aResult) {
  nsAutoCString description;
  uint16_t code = 0;
  TakeErrorReport(description, code);
  // Stays the answer when the service left no description. 424 is set only after the record has
  // been built, so status and result always agree.
  aStatus = 500;
  if (description.IsEmpty()) return NS_OK;

  nsresult rv;
  nsCOMPtr<nsIWritablePropertyBag2> record =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record->SetPropertyAsAUTF8String(u"errorDescription"_ns, description);
  NS_ENSURE_SUCCESS(rv, rv);
  // 0 means that no code was reported, so the field is left out. A description "disk full" with
  // code 7 gives both fields; with code 0 it gives errorDescription alone.
  if (code != 0) {
    rv = record->SetPropertyAsUint32(u"errorCode"_ns, code);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = WrapBag(record, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  aStatus = 424;
  return NS_OK;
}

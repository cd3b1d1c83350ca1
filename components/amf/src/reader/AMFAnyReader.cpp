/*
 * Supplies the building steps WireReader uses to turn wire data into first-generation values.
 * Simple values are made in one step, by creating an nsIAMFAny and running one initializer on it.
 * A container starts as a bare nsIAMFArray from NewObject, takes its members, elements, count or
 * class name, and becomes a value only in Finish. The model has no fields of its own, so all
 * progress lives in what the caller passes in.
 */
#include "reader/AMFAnyReader.h"

#include <prmem.h>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsString.h"

namespace vemto::amf {

namespace {

constexpr nsCID kAnyCID = NS_AMFANY_CID;
constexpr nsCID kArrayCID = NS_AMFARRAY_CID;

template <class Init>
nsresult MakeValue(nsCOMPtr<nsIAMFAny>& aValue, Init&& aInit) {
  return NewValue<nsIAMFAny>(kAnyCID, aValue, aInit);
}

}  // namespace

nsresult AnyModel::Empty(nsCOMPtr<nsIAMFAny>& aValue) {
  // The fresh value is left as it was created; no initializer runs.
  return MakeValue(aValue, [](nsIAMFAny*) { return NS_OK; });
}

nsresult AnyModel::BooleanByte(uint8_t aByte, nsCOMPtr<nsIAMFAny>& aValue) {
  // A byte of 2 reads as false, not as true.
  return Boolean(aByte == 0x01, aValue);
}

nsresult AnyModel::Boolean(bool aFlag, nsCOMPtr<nsIAMFAny>& aValue) {
  return MakeValue(aValue, [&](nsIAMFAny* aAny) { return aAny->InitBool(aFlag); });
}

nsresult AnyModel::Number(double aNumber, nsCOMPtr<nsIAMFAny>& aValue) {
  return MakeValue(aValue, [&](nsIAMFAny* aAny) { return aAny->InitDouble(aNumber); });
}

nsresult AnyModel::Integer(uint32_t aBits, nsCOMPtr<nsIAMFAny>& aValue) {
  // The bits are passed on without sign extension, so a -1 on the wire arrives as 0x1FFFFFFF.
  return MakeValue(aValue, [&](nsIAMFAny* aAny) { return aAny->InitInteger(aBits); });
}

nsresult AnyModel::Text(const nsACString& aText, nsCOMPtr<nsIAMFAny>& aValue) {
  return MakeValue(aValue, [&](nsIAMFAny* aAny) { return aAny->InitACString(aText); });
}

nsresult AnyModel::ByteArray(uint32_t aLength, uint8_t* aBytes, nsCOMPtr<nsIAMFAny>& aValue) {
  nsresult rv =
      MakeValue(aValue, [&](nsIAMFAny* aAny) { return aAny->AdoptByteArray(aLength, aBytes); });
  // Ownership of aBytes passes to this method in either case: the value adopts the buffer on
  // success, and it is freed here on failure, even if no value could be created. The caller must
  // not free it, and must have allocated it with the matching PR_Malloc family.
  if (NS_FAILED(rv)) PR_Free(aBytes);
  return rv;
}

nsresult AnyModel::NewObject(Container& aArray) {
  nsresult rv = NS_OK;
  aArray = do_CreateInstance(kArrayCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyModel::Member(Container& aArray, const nsACString& aName, nsIAMFAny* aValue) {
  return aArray->SetElement(aName, aValue);
}

nsresult AnyModel::Element(Container& aArray, nsIAMFAny* aValue) {
  return aArray->AppendElement(aValue);
}

nsresult AnyModel::EcmaCount(Container& aArray, uint32_t aCount) {
  return aArray->SetLength(aCount);
}

nsresult AnyModel::ClassName(Container& aArray, const nsACString& aName) {
  nsCOMPtr<nsIAMFAny> name;
  // Entries of the array are values, so the name is wrapped like any other text.
  nsresult rv = Text(aName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  return aArray->SetElement("_explicitType"_ns, name);
}

nsresult AnyModel::Finish(Container& aArray, nsCOMPtr<nsIAMFAny>& aValue) {
  return MakeValue(aValue, [&](nsIAMFAny* aAny) { return aAny->InitInterface(aArray); });
}

}  // namespace vemto::amf

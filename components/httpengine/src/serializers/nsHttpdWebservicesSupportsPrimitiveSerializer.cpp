/*
 * Converts between boxed XPCOM primitives and variants through one constant table, kConversions,
 * with a row per supported box. Serialize finds its row by the type code the box itself reports
 * and ignores the IID it is given, while Parse finds it by the IID the caller asks for. The row
 * then does the work through two function pointers, which Make takes from a Row template instance.
 * Apart from the constant table nothing is shared between calls, and a box without a row ends in
 * NS_ERROR_FAILURE in both directions.
 */
#include "serializers/nsHttpdWebservicesSupportsPrimitiveSerializer.h"

#include <type_traits>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsISupportsPrimitives.h"
#include "nsIWritableVariant.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsHttpdWebservicesSupportsPrimitiveSerializer, nsIHttpdWebservicesSerializer)

namespace {

// Calls a getter whichever way it hands its value out: numbers through a
// pointer, strings into a reference.
template <class Object, class Getter, class V>
nsresult Read(Object* aObject, Getter aGetter, V& aValue) {
  // Decided at compile time for each getter. With V as int16_t the getter accepts an int16_t* and
  // the first branch is built; with V as nsCString it wants an nsACString&, which a pointer cannot
  // bind to, so the second is. The branch not chosen is discarded, which matters because it would
  // not compile.
  if constexpr (std::is_invocable_v<Getter, Object*, V*>) {
    return (aObject->*aGetter)(&aValue);
  } else {
    return (aObject->*aGetter)(aValue);
  }
}

// One row of the conversion: the box interface T with value type V (a
// local string for the string rows), the variant setter that writes V and
// the getter that reads it.
template <class T, class V, auto Set, auto Get>
struct Row {
  // Takes the value out of the box and puts it in the variant. The query to T is needed because
  // nsISupportsPrimitive only tells the type; an object that reports a type but lacks the matching
  // interface fails here, before the variant is touched.
  static nsresult Copy(nsISupportsPrimitive* aPrimitive, nsIWritableVariant* aOut) {
    nsresult rv;
    nsCOMPtr<T> box = do_QueryInterface(aPrimitive, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    V value{};
    rv = Read(box.get(), &T::GetData, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = (aOut->*Set)(value);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // The way back: makes an empty box from the contract ID, reads the variant as V and stores the
  // result. For an nsISupportsPRInt64 box and a variant that yields 7 from GetAsInt64, SetData
  // receives 7. If a step fails, the new box is released on return and aOut is not written.
  static nsresult Parse(const char* aContract, nsIVariant* aValue, nsISupports** aOut) {
    nsresult rv;
    nsCOMPtr<T> box = do_CreateInstance(aContract, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    V value{};
    rv = Read(aValue, Get, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = box->SetData(value);
    NS_ENSURE_SUCCESS(rv, rv);
    // The box's reference passes to the caller, who must release it; box is null afterwards.
    box.forget(reinterpret_cast<T**>(aOut));
    return NS_OK;
  }
};

// A row with T and V erased: plain function pointers let boxes of different types share one array
// and one search loop. The IID is held by reference and the contract ID by pointer, so both must
// outlive the table.
struct Conversion {
  uint16_t type;
  const nsIID& iid;
  const char* contract;
  nsresult (*copy)(nsISupportsPrimitive*, nsIWritableVariant*);
  nsresult (*parse)(const char*, nsIVariant*, nsISupports**);
};

// R is a Row instance. The compiler does not check that the type code, IID and contract ID passed
// here belong to the same box as R, so a new row has to keep the four in step.
template <class R>
constexpr Conversion Make(uint16_t aType, const nsIID& aIID, const char* aContract) {
  return {aType, aIID, aContract, &R::Copy, &R::Parse};
}

using W = nsIWritableVariant;
using Vr = nsIVariant;
using P = nsISupportsPrimitive;

// Parse compares interface IDs in this order.
const Conversion kConversions[] = {
    Make<Row<nsISupportsPRInt16, int16_t, &W::SetAsInt16, &Vr::GetAsInt16>>(
        P::TYPE_PRINT16, NS_GET_IID(nsISupportsPRInt16), NS_SUPPORTS_PRINT16_CONTRACTID),
    Make<Row<nsISupportsPRInt32, int32_t, &W::SetAsInt32, &Vr::GetAsInt32>>(
        P::TYPE_PRINT32, NS_GET_IID(nsISupportsPRInt32), NS_SUPPORTS_PRINT32_CONTRACTID),
    Make<Row<nsISupportsPRInt64, int64_t, &W::SetAsInt64, &Vr::GetAsInt64>>(
        P::TYPE_PRINT64, NS_GET_IID(nsISupportsPRInt64), NS_SUPPORTS_PRINT64_CONTRACTID),
    Make<Row<nsISupportsPRUint8, uint8_t, &W::SetAsUint8, &Vr::GetAsUint8>>(
        P::TYPE_PRUINT8, NS_GET_IID(nsISupportsPRUint8), NS_SUPPORTS_PRUINT8_CONTRACTID),
    Make<Row<nsISupportsPRUint16, uint16_t, &W::SetAsUint16, &Vr::GetAsUint16>>(
        P::TYPE_PRUINT16, NS_GET_IID(nsISupportsPRUint16), NS_SUPPORTS_PRUINT16_CONTRACTID),
    Make<Row<nsISupportsPRUint32, uint32_t, &W::SetAsUint32, &Vr::GetAsUint32>>(
        P::TYPE_PRUINT32, NS_GET_IID(nsISupportsPRUint32), NS_SUPPORTS_PRUINT32_CONTRACTID),
    Make<Row<nsISupportsPRUint64, uint64_t, &W::SetAsUint64, &Vr::GetAsUint64>>(
        P::TYPE_PRUINT64, NS_GET_IID(nsISupportsPRUint64), NS_SUPPORTS_PRUINT64_CONTRACTID),
    // A time travels as a plain 64-bit integer.
    Make<Row<nsISupportsPRTime, int64_t, &W::SetAsInt64, &Vr::GetAsInt64>>(
        P::TYPE_PRTIME, NS_GET_IID(nsISupportsPRTime), NS_SUPPORTS_PRTIME_CONTRACTID),
    Make<Row<nsISupportsPRBool, bool, &W::SetAsBool, &Vr::GetAsBool>>(
        P::TYPE_PRBOOL, NS_GET_IID(nsISupportsPRBool), NS_SUPPORTS_PRBOOL_CONTRACTID),
    Make<Row<nsISupportsFloat, float, &W::SetAsFloat, &Vr::GetAsFloat>>(
        P::TYPE_FLOAT, NS_GET_IID(nsISupportsFloat), NS_SUPPORTS_FLOAT_CONTRACTID),
    Make<Row<nsISupportsDouble, double, &W::SetAsDouble, &Vr::GetAsDouble>>(
        P::TYPE_DOUBLE, NS_GET_IID(nsISupportsDouble), NS_SUPPORTS_DOUBLE_CONTRACTID),
    Make<Row<nsISupportsCString, nsCString, &W::SetAsACString, &Vr::GetAsACString>>(
        P::TYPE_CSTRING, NS_GET_IID(nsISupportsCString), NS_SUPPORTS_CSTRING_CONTRACTID),
    Make<Row<nsISupportsString, nsString, &W::SetAsAString, &Vr::GetAsAString>>(
        P::TYPE_STRING, NS_GET_IID(nsISupportsString), NS_SUPPORTS_STRING_CONTRACTID),
};

}  // namespace

NS_IMETHODIMP
nsHttpdWebservicesSupportsPrimitiveSerializer::Serialize(nsIHttpdWebservices*,
                                                         nsIHttpdWebservicesProvider*, const nsIID&,
                                                         nsISupports* aObject,
                                                         nsIWritableVariant* aOut) {
  NS_ENSURE_ARG_POINTER(aOut);
  nsresult rv = aObject ? NS_OK : NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupportsPrimitive> primitive = do_QueryInterface(aObject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  uint16_t type = 0;
  rv = primitive->GetType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Conversion& row : kConversions) {
    // The first row with the type code decides, and a failed copy is returned at once without
    // trying later rows, so type codes must stay unique in the table.
    if (row.type != type) continue;
    rv = row.copy(primitive, aOut);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP
nsHttpdWebservicesSupportsPrimitiveSerializer::Parse(nsIHttpdWebservices*,
                                                     nsIHttpdWebservicesProvider*,
                                                     nsIVariant* aValue, const nsIID& aIID,
                                                     nsISupports** aOut) {
  NS_ENSURE_ARG_POINTER(aValue);
  NS_ENSURE_ARG_POINTER(aOut);
  for (const Conversion& row : kConversions) {
    // Boxes that share a value type are told apart here: a 64-bit integer becomes an
    // nsISupportsPRTime or an nsISupportsPRInt64 depending only on the IID asked for.
    if (!row.iid.Equals(aIID)) continue;
    nsresult rv = row.parse(row.contract, aValue, aOut);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

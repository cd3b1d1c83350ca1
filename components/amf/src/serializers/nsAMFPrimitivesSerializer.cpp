/*
 * Stores boxed primitives (numbers, booleans, characters, strings and IDs) in AMF values.
 * Serialize asks the box for its type code and switches on it; the chosen case queries the
 * matching box interface, reads the datum and passes it to the Init method for that type. The
 * conversion runs one way: Parse fails whatever it is given.
 */
#include <memory>

#include "Log4Sequence.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsString.h"
#include "serializers/nsAMFSerializers.h"

namespace {

// Reads a box of interface Box and stores its datum with aStore; a box
// that is not of its reported type fails, and so does a failing getter.
template <class Box, class Datum, class Store>
nsresult FromBox(nsISupports* aObject, Store&& aStore) {
  nsCOMPtr<Box> box = do_QueryInterface(aObject);
  if (!box) return NS_ERROR_FAILURE;
  Datum datum{};
  nsresult rv = box->GetData(&datum);
  NS_ENSURE_SUCCESS(rv, rv);
  return aStore(datum);
}

// The counterpart of FromBox for strings, whose getters fill a string object passed by reference
// instead of writing through a pointer.
template <class Box, class Text, class Store>
nsresult FromTextBox(nsISupports* aObject, Store&& aStore) {
  nsCOMPtr<Box> box = do_QueryInterface(aObject);
  if (!box) return NS_ERROR_FAILURE;
  Text text;
  nsresult rv = box->GetData(text);
  NS_ENSURE_SUCCESS(rv, rv);
  return aStore(text);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFPrimitivesSerializer, nsIAMFServiceSerializer)

NS_IMETHODIMP nsAMFPrimitivesSerializer::Serialize(nsIAMFService*, nsIAMFServiceProvider*,
                                                   const nsIID&, nsISupports* aObject,
                                                   nsIAMFAny* aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  // Querying a null aObject gives null as well, so a missing object fails here like one that is no
  // primitive.
  nsCOMPtr<nsISupportsPrimitive> primitive = do_QueryInterface(aObject);
  if (!primitive) return NS_ERROR_FAILURE;
  uint16_t type = 0;
  nsresult rv = primitive->GetType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  // A plain pointer for the lambdas below to capture. They run before Serialize returns, while the
  // caller still holds aValue, so no reference is taken.
  nsIAMFAny* v = aValue;
  switch (type) {
    case nsISupportsPrimitive::TYPE_ID: {
      nsCOMPtr<nsISupportsID> box = do_QueryInterface(aObject);
      if (!box) return NS_ERROR_FAILURE;
      char* text = nullptr;
      rv = box->ToString(&text);
      NS_ENSURE_SUCCESS(rv, rv);
      // ToString hands out memory that the caller must free. The owner lives until InitACString
      // has returned, because the string passed to it only points into text.
      std::unique_ptr<char, decltype(&NS_Free)> owned(text, &NS_Free);
      // nsDependentCString needs a non-null, terminated text, so a getter that succeeds without
      // one is turned into a failure first.
      NS_ENSURE_TRUE(text, NS_ERROR_FAILURE);
      return v->InitACString(nsDependentCString(text));
    }
    case nsISupportsPrimitive::TYPE_CSTRING:
      return FromTextBox<nsISupportsCString, nsCString>(
          aObject, [v](const nsCString& d) { return v->InitACString(d); });
    case nsISupportsPrimitive::TYPE_STRING:
      return FromTextBox<nsISupportsString, nsString>(
          aObject, [v](const nsString& d) { return v->InitAString(d); });
    case nsISupportsPrimitive::TYPE_PRBOOL:
      return FromBox<nsISupportsPRBool, bool>(aObject, [v](bool d) { return v->InitBool(d); });
    case nsISupportsPrimitive::TYPE_PRUINT8:
      return FromBox<nsISupportsPRUint8, uint8_t>(aObject,
                                                  [v](uint8_t d) { return v->InitUint8(d); });
    case nsISupportsPrimitive::TYPE_PRUINT16:
      return FromBox<nsISupportsPRUint16, uint16_t>(aObject,
                                                    [v](uint16_t d) { return v->InitUint16(d); });
    case nsISupportsPrimitive::TYPE_PRUINT32:
      return FromBox<nsISupportsPRUint32, uint32_t>(aObject,
                                                    [v](uint32_t d) { return v->InitUint32(d); });
    case nsISupportsPrimitive::TYPE_PRUINT64:
      return FromBox<nsISupportsPRUint64, uint64_t>(aObject,
                                                    [v](uint64_t d) { return v->InitUint64(d); });
    // A time is stored as its plain count of microseconds, not as an AMF date: one second after
    // the epoch becomes the integer 1000000.
    case nsISupportsPrimitive::TYPE_PRTIME:
      return FromBox<nsISupportsPRTime, int64_t>(aObject,
                                                 [v](int64_t d) { return v->InitInt64(d); });
    // Whether char is signed depends on the platform; the cast settles on the signed reading, so
    // the byte 0xE9 is stored as -23.
    case nsISupportsPrimitive::TYPE_CHAR:
      return FromBox<nsISupportsChar, char>(aObject,
                                            [v](char d) { return v->InitInt8(int8_t(d)); });
    case nsISupportsPrimitive::TYPE_PRINT16:
      return FromBox<nsISupportsPRInt16, int16_t>(aObject,
                                                  [v](int16_t d) { return v->InitInt16(d); });
    case nsISupportsPrimitive::TYPE_PRINT32:
      return FromBox<nsISupportsPRInt32, int32_t>(aObject,
                                                  [v](int32_t d) { return v->InitInt32(d); });
    case nsISupportsPrimitive::TYPE_PRINT64:
      return FromBox<nsISupportsPRInt64, int64_t>(aObject,
                                                  [v](int64_t d) { return v->InitInt64(d); });
    // Widening to double is exact, so it keeps the float's own rounding: 0.1f arrives as about
    // 0.10000000149.
    case nsISupportsPrimitive::TYPE_FLOAT:
      return FromBox<nsISupportsFloat, float>(aObject,
                                              [v](float d) { return v->InitDouble(double(d)); });
    case nsISupportsPrimitive::TYPE_DOUBLE:
      return FromBox<nsISupportsDouble, double>(aObject,
                                                [v](double d) { return v->InitDouble(d); });
    // Types without a case, such as TYPE_VOID, fail and leave aValue untouched.
    default:
      return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsAMFPrimitivesSerializer::Parse(nsIAMFService*, nsIAMFServiceProvider*, nsIAMFAny*,
                                               const nsIID&, nsISupports** aResult) {
  // The result is cleared although the call fails, so a caller never reads a stale pointer; a null
  // aResult is tolerated.
  if (aResult) *aResult = nullptr;
  return NS_ERROR_FAILURE;
}

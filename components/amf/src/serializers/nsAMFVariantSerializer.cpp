/*
 * Converts platform variants to AMF values. Serialize switches on the variant's data type and
 * pairs the fitting getter with an Init method; interfaces go back through the service, and arrays
 * go to SerializeArray, which stores bytes and characters whole and builds an AMF array from other
 * elements, one InitElement call per cell. IDs become text through AMFIDText on both paths. Memory
 * and references that getters hand out are put under owners once the call has succeeded, so that
 * every later return releases them. Parse fails whatever it is given.
 */
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFArray.h"
#include "nsIDataType.h"
#include "nsMemory.h"
#include "nsString.h"
#include "nsVariant.h"
#include "prmem.h"
#include "serializers/nsAMFSerializers.h"
#include "values/AMFValues.h"

namespace {

constexpr nsCID kAnyCID = NS_AMFANY_CID;

// Reads a datum with a getter and stores it; a failing getter is the
// result, and nothing is stored.
template <class Datum, class Get, class Store>
nsresult Read(Get&& aGet, Store&& aStore) {
  Datum datum{};
  nsresult rv = aGet(&datum);
  NS_ENSURE_SUCCESS(rv, rv);
  return aStore(datum);
}

// Frees the text a getter handed out.
template <class Char>
using OwnedText = std::unique_ptr<Char, decltype(&NS_Free)>;

// One element of a variant array (at aElement) into aValue; false for the
// element types that the array form does not carry.
nsresult InitElement(nsIAMFService* aService, nsIAMFServiceProvider* aProvider, uint16_t aType,
                     const nsIID& aIID, const void* aElement, nsIAMFAny* aValue, bool& aRefused) {
  // SerializeArray reads this flag to learn that the element type rules out the whole array, so it
  // is cleared first and set only for the refused types below.
  aRefused = false;
  switch (aType) {
    case nsIDataType::VTYPE_INT16:
      return aValue->InitInt16(*static_cast<const int16_t*>(aElement));
    case nsIDataType::VTYPE_INT32:
      return aValue->InitInt32(*static_cast<const int32_t*>(aElement));
    case nsIDataType::VTYPE_INT64:
      return aValue->InitInt64(*static_cast<const int64_t*>(aElement));
    case nsIDataType::VTYPE_UINT16:
      return aValue->InitUint32(*static_cast<const uint16_t*>(aElement));
    case nsIDataType::VTYPE_UINT32:
      return aValue->InitUint32(*static_cast<const uint32_t*>(aElement));
    case nsIDataType::VTYPE_UINT64:
      return aValue->InitUint64(*static_cast<const uint64_t*>(aElement));
    case nsIDataType::VTYPE_FLOAT:
      return aValue->InitDouble(double(*static_cast<const float*>(aElement)));
    case nsIDataType::VTYPE_DOUBLE:
      return aValue->InitDouble(*static_cast<const double*>(aElement));
    case nsIDataType::VTYPE_BOOL:
      return aValue->InitBool(*static_cast<const bool*>(aElement));
    case nsIDataType::VTYPE_ID: {
      // For IDs, strings and interfaces the cell holds a pointer, not the datum itself. aElement
      // is therefore a pointer to a pointer and is dereferenced once to reach it.
      const nsID* id = *static_cast<nsID* const*>(aElement);
      if (!id) return NS_ERROR_FAILURE;
      nsCString text;
      AMFIDText(*id, text);
      return aValue->InitACString(text);
    }
    case nsIDataType::VTYPE_CHAR_STR: {
      const char* text = *static_cast<char* const*>(aElement);
      // A null string in the array becomes an empty text, since nsDependentCString must not be
      // given null.
      return aValue->InitACString(nsDependentCString(text ? text : ""));
    }
    case nsIDataType::VTYPE_WCHAR_STR: {
      const char16_t* text = *static_cast<char16_t* const*>(aElement);
      return aValue->InitAString(nsDependentString(text ? text : u""));
    }
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS:
      // The one interface ID reported for the array applies to each of its elements. The reference
      // stays with the array's buffer, so nothing is released here.
      return aService->SerializeObject(aProvider, &aIID,
                                       *static_cast<nsISupports* const*>(aElement), aValue);
    case nsIDataType::VTYPE_VOID:
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_ARRAY:
    case nsIDataType::VTYPE_STRING_SIZE_IS:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS:
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_CSTRING:
    case nsIDataType::VTYPE_ASTRING:
    case nsIDataType::VTYPE_EMPTY_ARRAY:
    case nsIDataType::VTYPE_EMPTY:
      aRefused = true;
      return NS_ERROR_FAILURE;
    // Byte and character elements do not get this far: SerializeArray stores those arrays whole
    // before it reaches the loop.
    default:
      return NS_OK;  // the element stays empty
  }
}

}  // namespace

void AMFIDText(const nsID& aID, nsACString& aText) {
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) plus the terminator, so 40 bytes
  // are enough. The zero padding keeps the length fixed: an m0 of 0x1a is written as 0000001a.
  char text[40];
  snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", aID.m0, aID.m1,
           aID.m2, aID.m3[0], aID.m3[1], aID.m3[2], aID.m3[3], aID.m3[4], aID.m3[5], aID.m3[6],
           aID.m3[7]);
  aText.Assign(text);
}

NS_IMPL_ISUPPORTS(nsAMFVariantSerializer, nsIAMFServiceSerializer)

NS_IMETHODIMP nsAMFVariantSerializer::Serialize(nsIAMFService* aService,
                                                nsIAMFServiceProvider* aProvider, const nsIID&,
                                                nsISupports* aObject, nsIAMFAny* aValue) {
  NS_ENSURE_ARG_POINTER(aService);
  NS_ENSURE_ARG_POINTER(aValue);
  nsCOMPtr<nsIVariant> variant = do_QueryInterface(aObject);
  if (!variant) return NS_ERROR_FAILURE;
  uint16_t type = 0;
  nsresult rv = variant->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  // Plain pointers for the lambdas to capture; variant and the caller hold the references while
  // they run.
  nsIVariant* x = variant;
  nsIAMFAny* v = aValue;
  switch (type) {
    case nsIDataType::VTYPE_INT8:
      return Read<int8_t>([x](int8_t* d) { return x->GetAsInt8(d); },
                          [v](int8_t d) { return v->InitInt8(d); });
    case nsIDataType::VTYPE_INT16:
      return Read<int16_t>([x](int16_t* d) { return x->GetAsInt16(d); },
                           [v](int16_t d) { return v->InitInt16(d); });
    case nsIDataType::VTYPE_INT32:
      return Read<int32_t>([x](int32_t* d) { return x->GetAsInt32(d); },
                           [v](int32_t d) { return v->InitInt32(d); });
    case nsIDataType::VTYPE_INT64:
      return Read<int64_t>([x](int64_t* d) { return x->GetAsInt64(d); },
                           [v](int64_t d) { return v->InitInt64(d); });
    case nsIDataType::VTYPE_UINT8:
      return Read<uint8_t>([x](uint8_t* d) { return x->GetAsUint8(d); },
                           [v](uint8_t d) { return v->InitUint8(d); });
    case nsIDataType::VTYPE_UINT16:
      return Read<uint16_t>([x](uint16_t* d) { return x->GetAsUint16(d); },
                            [v](uint16_t d) { return v->InitUint16(d); });
    case nsIDataType::VTYPE_UINT32:
      return Read<uint32_t>([x](uint32_t* d) { return x->GetAsUint32(d); },
                            [v](uint32_t d) { return v->InitUint32(d); });
    case nsIDataType::VTYPE_UINT64:
      return Read<uint64_t>([x](uint64_t* d) { return x->GetAsUint64(d); },
                            [v](uint64_t d) { return v->InitUint64(d); });
    case nsIDataType::VTYPE_FLOAT:
      return Read<float>([x](float* d) { return x->GetAsFloat(d); },
                         [v](float d) { return v->InitDouble(double(d)); });
    case nsIDataType::VTYPE_DOUBLE:
      return Read<double>([x](double* d) { return x->GetAsDouble(d); },
                          [v](double d) { return v->InitDouble(d); });
    case nsIDataType::VTYPE_BOOL:
      return Read<bool>([x](bool* d) { return x->GetAsBool(d); },
                        [v](bool d) { return v->InitBool(d); });
    // The cast gives the character a signed 8-bit value on every platform, so the byte 0xE9 is
    // stored as -23.
    case nsIDataType::VTYPE_CHAR:
      return Read<char>([x](char* d) { return x->GetAsChar(d); },
                        [v](char d) { return v->InitInt8(int8_t(d)); });
    // A single wide character is stored as the number of its code unit, so u'A' becomes 65, while
    // an array of them becomes a string in SerializeArray.
    case nsIDataType::VTYPE_WCHAR:
      return Read<char16_t>([x](char16_t* d) { return x->GetAsWChar(d); },
                            [v](char16_t d) { return v->InitUint16(uint16_t(d)); });
    case nsIDataType::VTYPE_ID:
      return Read<nsID>([x](nsID* d) { return x->GetAsID(d); },
                        [v](const nsID& d) {
                          nsCString text;
                          AMFIDText(d, text);
                          return v->InitACString(text);
                        });
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_ASTRING: {
      nsString text;
      // The two types differ only in the getter to call; both fill a UTF-16 string and are stored
      // alike.
      rv = type == nsIDataType::VTYPE_ASTRING ? x->GetAsAString(text) : x->GetAsDOMString(text);
      NS_ENSURE_SUCCESS(rv, rv);
      return v->InitAString(text);
    }
    case nsIDataType::VTYPE_UTF8STRING: {
      nsCString text;
      rv = x->GetAsAUTF8String(text);
      NS_ENSURE_SUCCESS(rv, rv);
      // The encoding is known here, so the text is converted to UTF-16 and stored like the wide
      // strings. The VTYPE_CSTRING case below passes its bytes on unconverted.
      return v->InitAString(NS_ConvertUTF8toUTF16(text));
    }
    case nsIDataType::VTYPE_CSTRING: {
      nsCString text;
      rv = x->GetAsACString(text);
      NS_ENSURE_SUCCESS(rv, rv);
      return v->InitACString(text);
    }
    case nsIDataType::VTYPE_CHAR_STR:
    case nsIDataType::VTYPE_STRING_SIZE_IS: {
      char* text = nullptr;
      uint32_t size = 0;
      // Only the sized getter fills size. The terminated form leaves it at 0, so size must not be
      // used for VTYPE_CHAR_STR.
      rv = type == nsIDataType::VTYPE_CHAR_STR ? x->GetAsString(&text)
                                               : x->GetAsStringWithSize(&size, &text);
      NS_ENSURE_SUCCESS(rv, rv);
      OwnedText<char> owned(text, &NS_Free);
      if (!text) return v->InitACString(""_ns);
      // The sized form may contain zero characters, so its length comes from size: five characters
      // with a zero in third place are stored as five, while the terminated form would end after
      // two.
      return type == nsIDataType::VTYPE_CHAR_STR
                 ? v->InitACString(nsDependentCString(text))
                 : v->InitACString(nsDependentCSubstring(text, size));
    }
    case nsIDataType::VTYPE_WCHAR_STR:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS: {
      char16_t* text = nullptr;
      uint32_t size = 0;
      // The same scheme as for the narrow strings, with size counting 16-bit units, not bytes.
      rv = type == nsIDataType::VTYPE_WCHAR_STR ? x->GetAsWString(&text)
                                                : x->GetAsWStringWithSize(&size, &text);
      NS_ENSURE_SUCCESS(rv, rv);
      OwnedText<char16_t> owned(text, &NS_Free);
      if (!text) return v->InitAString(u""_ns);
      return type == nsIDataType::VTYPE_WCHAR_STR
                 ? v->InitAString(nsDependentString(text))
                 : v->InitAString(nsDependentSubstring(text, size));
    }
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS: {
      nsID* iid = nullptr;
      nsISupports* object = nullptr;
      // On success the caller receives both an allocated interface ID and a counted reference to
      // the object, hence the two owners below.
      rv = x->GetAsInterface(&iid, reinterpret_cast<void**>(&object));
      NS_ENSURE_SUCCESS(rv, rv);
      std::unique_ptr<nsID, decltype(&NS_Free)> ownedIID(iid, &NS_Free);
      // The getter's reference, dropped when the conversion is done.
      std::unique_ptr<nsISupports, void (*)(nsISupports*)> ownedObject(object,
                                                                       [](nsISupports* aObject) {
                                                                         if (aObject)
                                                                           aObject->Release();
                                                                       });
      // Passing the stored ID on has the object converted as the interface under which the variant
      // holds it. Both owners are still alive during the call.
      return aService->SerializeObject(aProvider, iid, object, v);
    }
    case nsIDataType::VTYPE_ARRAY:
      return SerializeArray(aService, aProvider, x, v);
    // NewBoundArray already ties the new array to v, so the local reference may go at once and the
    // value is an AMF array without elements.
    case nsIDataType::VTYPE_EMPTY_ARRAY: {
      nsCOMPtr<nsIAMFArray> list;
      return vemto::amf::NewBoundArray(v, list);
    }
    // Success without a store: v stays as the caller passed it, which for a newly created value
    // means empty.
    case nsIDataType::VTYPE_EMPTY:
      return NS_OK;
    // Data types without a case, such as VTYPE_VOID, cannot be converted and fail.
    default:
      return NS_ERROR_FAILURE;
  }
}

// Fetches a copy of the variant's array and picks one of three forms by element type. Signed or
// unsigned bytes become one byte array, narrow or wide characters one string, and other types an
// AMF array with one element per cell. Three uint8 values thus give a byte array of length 3,
// three int32 values a list of three integers.
nsresult nsAMFVariantSerializer::SerializeArray(nsIAMFService* aService,
                                                nsIAMFServiceProvider* aProvider,
                                                nsIVariant* aVariant, nsIAMFAny* aValue) {
  uint16_t type = 0;
  nsIID iid{};
  uint32_t count = 0;
  void* buffer = nullptr;
  nsresult rv = aVariant->GetAsArray(&type, &iid, &count, &buffer);
  NS_ENSURE_SUCCESS(rv, rv);
  // Frees the copy and what its elements own, unless handed over below.
  std::unique_ptr<void, std::function<void(void*)>> owned(
      buffer, [type, count](void* b) { vemto::variant::FreeArray(type, count, b); });
  if (type == nsIDataType::VTYPE_INT8 || type == nsIDataType::VTYPE_UINT8) {
    // The value frees what it adopts with PR_Free.
    uint8_t* bytes = nullptr;
    // The bytes are copied because buffer stays with its owner and is freed by FreeArray, not by
    // the value. With a count of 0 nothing is allocated, and the value is given a null pointer
    // with length 0.
    if (count) {
      bytes = static_cast<uint8_t*>(PR_Malloc(count));
      NS_ENSURE_TRUE(bytes, NS_ERROR_OUT_OF_MEMORY);
      memcpy(bytes, buffer, count);
    }
    rv = aValue->AdoptByteArray(count, bytes);
    // Once adopted, the bytes belong to aValue; they are freed here only if the adoption failed.
    if (NS_FAILED(rv)) PR_Free(bytes);
    return rv;
  }
  if (type == nsIDataType::VTYPE_CHAR) {
    // The length comes from count, since an array of characters need not end in a zero. The string
    // points into buffer, which is freed only after InitACString has returned.
    return aValue->InitACString(nsDependentCSubstring(static_cast<const char*>(buffer), count));
  }
  if (type == nsIDataType::VTYPE_WCHAR) {
    return aValue->InitAString(nsDependentSubstring(static_cast<const char16_t*>(buffer), count));
  }
  nsCOMPtr<nsIAMFArray> list;
  rv = vemto::amf::NewBoundArray(aValue, list);
  NS_ENSURE_SUCCESS(rv, rv);
  // All cells have the same type, so one size serves the whole loop.
  const size_t size = vemto::variant::ArrayElementSize(type);
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIAMFAny> element = do_CreateInstance(kAnyCID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    bool refused = false;
    // The untyped buffer is stepped through in bytes: for 4-byte int32 elements, index 2 lies at
    // offset 8.
    const void* cell = static_cast<const uint8_t*>(buffer) + size_t(i) * size;
    InitElement(aService, aProvider, type, iid, cell, element, refused);
    // Refusal depends on the type alone, so it shows at the first element, before anything is
    // appended. With a count of 0 the loop does not run, and the result is an empty AMF array
    // whatever the type.
    if (refused) return NS_ERROR_FAILURE;
    rv = list->AppendElement(element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP nsAMFVariantSerializer::Parse(nsIAMFService*, nsIAMFServiceProvider*, nsIAMFAny*,
                                            const nsIID&, nsISupports** aResult) {
  // Clearing the result keeps a caller from using a stale pointer after the failure; a null
  // aResult is tolerated.
  if (aResult) *aResult = nullptr;
  return NS_ERROR_FAILURE;
}

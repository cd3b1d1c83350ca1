/*
 * Encodes a first-generation value, and recursively the arrays it holds, as AMF0 or AMF3 bytes.
 * WriteData counts each value it is given, reads its type and hands it to the writer for that
 * type; arrays come back to WriteData through WriteElement and WriteNamedEntries. The flag goes
 * along with every call, and the AMF3 array path adds the inside bit for its contents, so that
 * they get no further switch marker. The shared mWire keeps the count and the container depth for
 * the whole recursion. Errors end the walk at once, except for named entries that cannot be read,
 * which are skipped.
 */
#include "writer/AnyWriter.h"

#include "Log4Sequence.h"
#include "nsIAMFArrayPair.h"
#include "nsICollection.h"
#include "nsIEnumerator.h"
#include "nsString.h"
#include "values/nsAMFArray.h"

namespace vemto::amf {

namespace {

// An AMF3 string header has 28 bits for the byte length, as the lowest of its 29 bits tells an
// inline string from a reference. The limit is applied to AMF0 text as well.
constexpr uint32_t kTextLimit = 0x0FFFFFFF;

// The number of named entries of an array.
nsresult NamedCount(nsIAMFArray* aArray, uint32_t& aCount) {
  nsCOMPtr<nsICollection> pairs;
  nsresult rv = aArray->GetElements(getter_AddRefs(pairs));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = pairs->Count(&aCount);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The tests look at single bits, so flag 6 counts as inside and flag 2 as neither AMF0 nor inside.
bool IsAMF0(uint16_t aFlag) { return aFlag & AnyWriter::kAMF0; }
bool IsInside(uint16_t aFlag) { return aFlag & AnyWriter::kInsideAMF3; }

}  // namespace

nsresult AnyWriter::WriteData(nsIAMFAny* aValue, uint16_t aFlag) {
  // Nulls are counted too, since this runs before the null check.
  nsresult rv = mWire.Count();
  if (NS_FAILED(rv)) return rv;
  // A stored null is written as null.
  if (!aValue) return WriteNull(aFlag);
  uint16_t type = 0;
  rv = aValue->GetType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (type) {
    case nsIAMFAny::TYPE_EMPTY:
      rv = WriteNull(aFlag);
      break;
    case nsIAMFAny::TYPE_INTEGER: {
      uint32_t pattern = 0;
      rv = aValue->GetInteger(&pattern);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteInteger(pattern, aFlag);
      break;
    }
    case nsIAMFAny::TYPE_BOOL: {
      bool flag = false;
      rv = aValue->GetBool(&flag);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteBoolean(flag, aFlag);
      break;
    }
    case nsIAMFAny::TYPE_DOUBLE: {
      double number = 0;
      rv = aValue->GetDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteNumber(number, aFlag);
      break;
    }
    case nsIAMFAny::TYPE_STRING: {
      nsCString text;
      rv = aValue->GetACString(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteString(text, aFlag);
      break;
    }
    case nsIAMFAny::TYPE_INTERFACE: {
      nsCOMPtr<nsISupports> object;
      rv = aValue->GetInterface(getter_AddRefs(object));
      NS_ENSURE_SUCCESS(rv, rv);
      // Only arrays are written: any other object is refused, not used as one.
      nsCOMPtr<nsIAMFArray> array = do_QueryInterface(object);
      if (!array) return NS_ERROR_FAILURE;
      rv = WriteArray(array, aFlag);
      break;
    }
    case nsIAMFAny::TYPE_BYTEARRAY: {
      uint32_t length = 0;
      uint8_t* bytes = nullptr;
      rv = aValue->GetByteArrayData(&length, &bytes);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteByteArray(length, bytes, aFlag);
      break;
    }
    default:
      return NS_ERROR_FAILURE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// With flag 2 the null goes behind the switch marker as an AMF3 null; only flag 1 gives the AMF0
// form.
nsresult AnyWriter::WriteNull(uint16_t aFlag) {
  if ((aFlag & (kAMF0 | kInsideAMF3)) == kAMF0) return mWire.NullAMF0();
  nsresult rv = mWire.Switch(IsInside(aFlag));
  NS_ENSURE_SUCCESS(rv, rv);
  return mWire.NullAMF3();
}

// AMF3 booleans outside an AMF3 value need the marker first, so the switch comes before the value
// byte.
nsresult AnyWriter::WriteBoolean(bool aValue, uint16_t aFlag) {
  if (IsAMF0(aFlag)) return mWire.BooleanAMF0(aValue);
  nsresult rv = mWire.Switch(IsInside(aFlag));
  NS_ENSURE_SUCCESS(rv, rv);
  return mWire.BooleanAMF3(aValue);
}

nsresult AnyWriter::WriteNumber(double aValue, uint16_t aFlag) {
  // An AMF0 number unless inside an AMF3 value: never behind the switch.
  bool amf3 = (aFlag & (kAMF0 | kInsideAMF3)) == kInsideAMF3;
  return amf3 ? mWire.DoubleAMF3(aValue) : mWire.NumberAMF0(aValue);
}

// The stored integer is an unsigned 29-bit pattern. AMF3 takes it as it is, while AMF0 has to get
// the signed number it stands for. A pattern over 0x1FFFFFFF does not fit 29 bits and is written
// as an unsigned double in both encodings.
nsresult AnyWriter::WriteInteger(uint32_t aPattern, uint16_t aFlag) {
  if (IsAMF0(aFlag)) {
    // The 29-bit pattern read as signed.
    int32_t number = aPattern < 0x10000000 ? int32_t(aPattern) : int32_t(aPattern | 0xE0000000);
    // Patterns from 0x10000000 have the sign bit set, and the OR extends it to 32 bits: 0x1FFFFFFF
    // becomes 0xFFFFFFFF, which is -1, and 0x10000000 becomes -268435456.
    return WriteNumber(aPattern <= 0x1FFFFFFF ? double(number) : double(aPattern), aFlag);
  }
  if (aPattern > 0x1FFFFFFF) return WriteNumber(double(aPattern), aFlag);
  nsresult rv = mWire.Switch(IsInside(aFlag));
  NS_ENSURE_SUCCESS(rv, rv);
  return mWire.IntegerAMF3(aPattern);
}

nsresult AnyWriter::WriteString(const nsACString& aText, uint16_t aFlag) {
  if (aText.Length() > kTextLimit) return NS_ERROR_FAILURE;
  // With flag 2, a text of 65535 bytes still goes out as AMF0 without a marker, and one of 65536
  // bytes goes behind the switch as AMF3. Length is in bytes, not characters.
  if (IsAMF0(aFlag) || (aText.Length() <= 0xFFFF && !IsInside(aFlag)))
    return mWire.StringAMF0(aText);
  nsresult rv = mWire.Switch(IsInside(aFlag));
  NS_ENSURE_SUCCESS(rv, rv);
  return mWire.StringAMF3(aText);
}

nsresult AnyWriter::WriteByteArray(uint32_t aLength, const uint8_t* aBytes, uint16_t aFlag) {
  nsresult rv = NS_OK;
  if (IsAMF0(aFlag)) {
    // A strict array of numbers, one per byte.
    rv = mWire.StrictArrayAMF0(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    // Bytes go to WriteNumber directly and not through WriteData, so its count step does not run
    // for each of them. The bytes 7 and 255 become the numbers 7.0 and 255.0.
    for (uint32_t i = 0; i < aLength; ++i) {
      rv = WriteNumber(aBytes[i], aFlag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  rv = mWire.Switch(IsInside(aFlag));
  NS_ENSURE_SUCCESS(rv, rv);
  return mWire.ByteArrayAMF3(aLength, aBytes);
}

// Fetches the element and sends it back through WriteData. A stored null passes the check and is
// written as null; an object that is not an nsIAMFAny fails the array.
nsresult AnyWriter::WriteElement(nsIAMFArray* aArray, uint32_t aIndex, uint16_t aFlag) {
  nsCOMPtr<nsISupports> element;
  nsresult rv = aArray->GetElementAt(int32_t(aIndex), getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
  if (element && !value) return NS_ERROR_FAILURE;  // no value: nothing to write
  rv = WriteData(value, aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyWriter::WriteArray(nsIAMFArray* aArray, uint16_t aFlag) {
  // Each nested array enters here again through WriteData, so the depth check also ends an array
  // that contains itself.
  ContainerLevel level(mWire.Depth());
  if (!level.Entered()) return NS_ERROR_FAILURE;
  uint32_t length = 0, count = 0;
  nsresult rv = aArray->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aArray->GetCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!IsAMF0(aFlag) && length < kLengthLimitAMF3) {
    rv = WriteArrayAMF3(aArray, length, count, aFlag);
  } else {
    // Inside an AMF3 value the AMF0 markers would mean other things.
    if (IsInside(aFlag)) return NS_ERROR_FAILURE;
    rv = WriteArrayAMF0(aArray, length, count, aFlag);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The order is fixed by the format: header with the dense length, named entries, the end of the
// named part, then the dense elements. An array with no entries at all takes the array form, with
// length 0.
nsresult AnyWriter::WriteArrayAMF3(nsIAMFArray* aArray, uint32_t aLength, uint32_t aCount,
                                   uint16_t aFlag) {
  nsresult rv = mWire.Switch(IsInside(aFlag));
  NS_ENSURE_SUCCESS(rv, rv);
  // Named entries only: an object.
  rv = aLength != 0 || aCount == 0 ? mWire.ArrayAMF3(aLength) : mWire.ObjectAMF3();
  NS_ENSURE_SUCCESS(rv, rv);
  // From here on the bytes are inside an AMF3 value: flag 2 becomes 6, and 6 stays 6.
  const uint16_t inside = aFlag | kInsideAMF3;
  if (aCount != aLength) {
    rv = WriteNamedEntries(aArray, inside);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mWire.EndAMF3();
  NS_ENSURE_SUCCESS(rv, rv);
  // An index whose element cannot be fetched fails the whole array here. For an object the length
  // is 0 and the loop does not run.
  for (uint32_t i = 0; i < aLength; ++i) {
    rv = WriteElement(aArray, i, inside);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Picks one of three forms. Equal count and length give a strict array, which has no keys and no
// end marker; length 0 with entries gives an object; the rest become an ECMA array. The last two
// share the named entries and the closing marker below.
nsresult AnyWriter::WriteArrayAMF0(nsIAMFArray* aArray, uint32_t aLength, uint32_t aCount,
                                   uint16_t aFlag) {
  nsresult rv = NS_OK;
  if (aCount == aLength) {  // a strict array
    rv = mWire.StrictArrayAMF0(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    for (uint32_t i = 0; i < aLength; ++i) {
      rv = WriteElement(aArray, i, aFlag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  if (aLength == 0) {  // an object
    rv = mWire.ObjectAMF0();
  } else {  // an ECMA array: the dense entries first, under their decimal keys
    rv = mWire.EcmaArrayAMF0(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    // The dense entries are those that are not named; once all are found
    // the rest of a long length is not searched.
    uint32_t named = 0;
    rv = NamedCount(aArray, named);
    NS_ENSURE_SUCCESS(rv, rv);
    // With length 1000, count 5 and two named entries, dense is 3, and the loop stops after the
    // third index that yields an element.
    uint32_t dense = aCount - named;
    for (uint32_t i = 0; i < aLength && dense > 0; ++i) {
      nsCOMPtr<nsISupports> element;
      // The index is probed before its key is written, because a key already in the stream would
      // need a value after it. Gaps are passed over and do not lower dense.
      if (NS_FAILED(aArray->GetElementAt(int32_t(i), getter_AddRefs(element)))) continue;
      --dense;
      nsCString key;
      key.AppendInt(i);
      rv = mWire.NameAMF0(key);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteElement(aArray, i, aFlag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteNamedEntries(aArray, aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  return mWire.ObjectEndAMF0();
}

// Writes each pair as key and value, and leaves the end marker to the caller. Pairs without a
// readable key or value, or with a value of another type, are left out; a failure to write is
// returned.
nsresult AnyWriter::WriteNamedEntries(nsIAMFArray* aArray, uint16_t aFlag) {
  nsCOMPtr<nsICollection> pairs;
  nsresult rv = aArray->GetElements(getter_AddRefs(pairs));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEnumerator> items;
  rv = pairs->Enumerate(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  // First fails on an empty collection: no named entries.
  if (NS_FAILED(items->First())) return NS_OK;
  for (;;) {
    nsCOMPtr<nsISupports> item;
    if (NS_FAILED(items->CurrentItem(getter_AddRefs(item))) || !item) return NS_OK;
    nsCOMPtr<nsIAMFArrayPair> pair = do_QueryInterface(item);
    // Advancing comes before the checks, so that a skipped pair cannot hold the loop on the same
    // item. The result is not needed: the walk ends when CurrentItem fails or gives nothing.
    items->Next();
    nsCString key;
    nsCOMPtr<nsISupports> element;
    if (!pair || NS_FAILED(pair->GetKey(key)) || NS_FAILED(pair->GetValue(getter_AddRefs(element))))
      continue;
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
    if (element && !value) continue;
    // An empty AMF3 key is the byte that closes the named part.
    if (!IsAMF0(aFlag) && key.IsEmpty()) return NS_ERROR_FAILURE;
    rv = IsAMF0(aFlag) ? mWire.NameAMF0(key) : mWire.NameAMF3(key);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteData(value, aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

}  // namespace vemto::amf

// The AMF3 half of the value writer.
#include <type_traits>

#include "Log4Sequence.h"
#include "codec/AMFMarkers.h"
#include "nsIDataType.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"
#include "writer/AMFValueWriter.h"

namespace vemto::amf {

namespace {

// Every element of an integer array, as integers where they fit.
template <class T>
nsresult WriteIntegers(ValueWriter& aWriter, const nsVariantArrayHolder& aArray) {
  const T* elements = aArray.Elements<T>();
  for (uint32_t i = 0; i < aArray.mCount; ++i) {
    // The element type decides the route. An unsigned element above 2^63 - 1 would turn negative
    // as int64_t, so it keeps its unsigned form. The flag is true because the elements already
    // stand inside an AMF3 array.
    nsresult rv = std::is_signed_v<T> ? aWriter.WriteIntegerAMF3(int64_t(elements[i]), true)
                                      : aWriter.WriteUnsignedAMF3(uint64_t(elements[i]), true);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Floating-point elements stay doubles even when they are whole: 5.0 is not turned into an AMF3
// integer. Widening a float to double is exact.
template <class T>
nsresult WriteDoubles(ValueWriter& aWriter, const nsVariantArrayHolder& aArray) {
  const T* elements = aArray.Elements<T>();
  for (uint32_t i = 0; i < aArray.mCount; ++i) {
    nsresult rv = aWriter.WriteDoubleAMF3(double(elements[i]));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

// aInside tells whether the surrounding data is already AMF3. When it is false, doubles, nulls and
// empty arrays are written in their AMF0 form, while bools, texts, objects and filled arrays call
// WriteSwitch before their AMF3 form. Integers hand the flag on to the integer writers.
nsresult ValueWriter::WriteAMF3(nsIVariant* aValue, bool aInside) {
  if (!aValue) return NS_ERROR_INVALID_ARG;
  uint16_t type = 0;
  nsresult rv = aValue->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (type) {
    // Each integer width is read with its own getter and then widened, which preserves sign and
    // value: an int8_t of -5 reaches WriteIntegerAMF3 as -5.
    case nsIDataType::VTYPE_INT8: {
      int8_t number = 0;
      rv = aValue->GetAsInt8(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteIntegerAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_INT16: {
      int16_t number = 0;
      rv = aValue->GetAsInt16(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteIntegerAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_INT32: {
      int32_t number = 0;
      rv = aValue->GetAsInt32(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteIntegerAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_INT64: {
      // Read as an integer and not through GetAsDouble, so that digits beyond 2^53 are not rounded
      // away before the writer has seen the number.
      int64_t number = 0;
      rv = aValue->GetAsInt64(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteIntegerAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_UINT8:
    case nsIDataType::VTYPE_CHAR: {  // a character as its unsigned code
      uint8_t number = 0;
      rv = aValue->GetAsUint8(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteUnsignedAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_UINT16:
    case nsIDataType::VTYPE_WCHAR: {
      uint16_t number = 0;
      rv = aValue->GetAsUint16(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteUnsignedAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_UINT32: {
      // The unsigned route keeps 4000000000 positive; as an int32_t it would be -294967296.
      uint32_t number = 0;
      rv = aValue->GetAsUint32(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteUnsignedAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_UINT64: {
      uint64_t number = 0;
      rv = aValue->GetAsUint64(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteUnsignedAMF3(number, aInside);
      break;
    }
    case nsIDataType::VTYPE_FLOAT:
    case nsIDataType::VTYPE_DOUBLE: {
      double number = 0;
      rv = aValue->GetAsDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      // Both encodings have a double, so outside AMF3 the AMF0 number serves and no switch is
      // needed.
      rv = aInside ? WriteDoubleAMF3(number) : WriteDoubleAMF0(number);
      break;
    }
    case nsIDataType::VTYPE_BOOL: {
      bool flag = false;
      rv = aValue->GetAsBool(&flag);
      NS_ENSURE_SUCCESS(rv, rv);
      // The flag is read before the switch is written, so a failing getter leaves no lone switch
      // in the stream. The text case below keeps the same order.
      rv = WriteSwitch(aInside);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteBooleanAMF3(flag);
      break;
    }
    case nsIDataType::VTYPE_VOID:
    case nsIDataType::VTYPE_EMPTY:
      rv = mStream->WriteByte(aInside ? amf3::kNull : amf0::kNull);
      break;
    case nsIDataType::VTYPE_ID:
      return NS_ERROR_NOT_IMPLEMENTED;
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_CHAR_STR:
    case nsIDataType::VTYPE_WCHAR_STR:
    case nsIDataType::VTYPE_STRING_SIZE_IS:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS:
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_CSTRING:
    case nsIDataType::VTYPE_ASTRING: {  // every text as UTF-8
      nsCString text;
      rv = aValue->GetAsAUTF8String(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteSwitch(aInside);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteStringAMF3(text);
      break;
    }
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS:
      // The object itself is fetched later, in WriteObject, so a failure there can leave the
      // switch already written. The array case works the same way.
      rv = WriteSwitch(aInside);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteObject(aValue, true);
      break;
    case nsIDataType::VTYPE_ARRAY:
      rv = WriteSwitch(aInside);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteArrayAMF3(aValue);
      break;
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      if (aInside) {
        // The middle byte is the header for no elements, 2 * 0 + 1 = 1, and the empty name closes
        // the named part. WriteArrayAMF3 would write the same three bytes for a count of 0, unless
        // the elements are 8-bit.
        const uint8_t empty[] = {amf3::kArray, 0x01, amf3::kEmptyName};
        rv = mStream->WriteBytes(sizeof empty, empty);
      } else {
        rv = mStream->WriteByte(amf0::kStrictArray);
        NS_ENSURE_SUCCESS(rv, rv);
        rv = mStream->WriteInt32(0);
      }
      break;
    default:
      return NS_ERROR_FAILURE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteArrayAMF3(nsIVariant* aValue) {
  nsVariantArrayHolder array;
  nsresult rv = aValue->GetAsArray(&array.mType, &array.mIID, &array.mCount, &array.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  // 2 * count + 1 must fit the U29 header.
  uint64_t header = uint64_t(array.mCount) * 2 + 1;
  // Arrays of 8-bit integers go out as one packed byte array. They return before a container level
  // is taken, since bytes cannot nest.
  if (array.mType == nsIDataType::VTYPE_INT8 || array.mType == nsIDataType::VTYPE_UINT8) {
    rv = mStream->WriteByte(amf3::kByteArray);
    NS_ENSURE_SUCCESS(rv, rv);
    // The largest count that passes is 268435455, whose header is exactly 0x1FFFFFFF. The header
    // is computed in 64 bits because a count of 2^31 would wrap to 1 in 32 bits and slip through.
    if (header > 0x1FFFFFFF) return NS_ERROR_FAILURE;
    rv = mStream->WriteU29(uint32_t(header));
    NS_ENSURE_SUCCESS(rv, rv);
    // Signed elements are sent as their raw bytes: -1 goes out as 0xFF.
    rv = mStream->WriteBytes(array.mCount, array.Elements<uint8_t>());
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  rv = mStream->WriteByte(amf3::kArray);
  NS_ENSURE_SUCCESS(rv, rv);
  if (header > 0x1FFFFFFF) return NS_ERROR_FAILURE;
  rv = mStream->WriteU29(uint32_t(header));
  NS_ENSURE_SUCCESS(rv, rv);
  // An AMF3 array has its named members ahead of the dense elements, ended by an empty name.
  // Without this byte a reader would take the first element for a name.
  rv = mStream->WriteByte(amf3::kEmptyName);  // no named part
  NS_ENSURE_SUCCESS(rv, rv);
  if (array.mCount == 0) return NS_OK;
  rv = WriteElementsAMF3(array);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteElementsAMF3(const nsVariantArrayHolder& aArray) {
  // The 8-bit integer types have no case here because WriteArrayAMF3 has already written them as
  // bytes.
  switch (aArray.mType) {
    case nsIDataType::VTYPE_INT16:
      return WriteIntegers<int16_t>(*this, aArray);
    case nsIDataType::VTYPE_INT32:
      return WriteIntegers<int32_t>(*this, aArray);
    case nsIDataType::VTYPE_INT64:
      return WriteIntegers<int64_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT16:
    // A wide character is read as its 16-bit code, so u'A' becomes the integer 65.
    case nsIDataType::VTYPE_WCHAR:
      return WriteIntegers<uint16_t>(*this, aArray);
    case nsIDataType::VTYPE_CHAR:  // the byte taken as unsigned
      return WriteIntegers<uint8_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT32:
      return WriteIntegers<uint32_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT64:
      return WriteIntegers<uint64_t>(*this, aArray);
    case nsIDataType::VTYPE_FLOAT:
      return WriteDoubles<float>(*this, aArray);
    case nsIDataType::VTYPE_DOUBLE:
      return WriteDoubles<double>(*this, aArray);
    default:
      break;
  }
  // True selects the AMF3 forms for bools, nulls, strings and objects, and element types without a
  // form are refused there.
  return WriteOtherElements(aArray, true);
}

}  // namespace vemto::amf

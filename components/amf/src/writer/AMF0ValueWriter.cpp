// The AMF0 half of the value writer.
#include <cstring>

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

// Every element of a numeric array as an AMF0 number.
template <class T>
nsresult WriteNumbers(ValueWriter& aWriter, const nsVariantArrayHolder& aArray) {
  const T* elements = aArray.Elements<T>();
  for (uint32_t i = 0; i < aArray.mCount; ++i) {
    // 64-bit integers beyond 2^53 can lose their low digits in this cast: 9007199254740993 becomes
    // 9007199254740992.
    nsresult rv = aWriter.WriteDoubleAMF0(double(elements[i]));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

// Picks the AMF0 form from the variant's data type. The scalar and text cases read the variant
// before they write, so a failed conversion there leaves nothing in the stream.
nsresult ValueWriter::WriteAMF0(nsIVariant* aValue) {
  if (!aValue) return NS_ERROR_INVALID_ARG;
  uint16_t type = 0;
  nsresult rv = aValue->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (type) {
    case nsIDataType::VTYPE_INT8:
    case nsIDataType::VTYPE_INT16:
    case nsIDataType::VTYPE_INT32:
    case nsIDataType::VTYPE_INT64:
    case nsIDataType::VTYPE_UINT8:
    case nsIDataType::VTYPE_UINT16:
    case nsIDataType::VTYPE_UINT32:
    case nsIDataType::VTYPE_UINT64:
    case nsIDataType::VTYPE_FLOAT:
    case nsIDataType::VTYPE_DOUBLE:
    case nsIDataType::VTYPE_CHAR:
    case nsIDataType::VTYPE_WCHAR: {
      // AMF0 has a single number type, a 64-bit double, so integers, floats and characters all
      // take this one path.
      double number = 0;
      rv = aValue->GetAsDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteDoubleAMF0(number);
      break;
    }
    case nsIDataType::VTYPE_BOOL: {
      bool flag = false;
      rv = aValue->GetAsBool(&flag);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteBooleanAMF0(flag);
      break;
    }
    case nsIDataType::VTYPE_VOID:
    case nsIDataType::VTYPE_EMPTY:
      rv = mStream->WriteByte(amf0::kNull);
      break;
    // An ID has no form here and is refused with its own code, apart from the unknown types that
    // reach the default case.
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
      rv = WriteStringAMF0(text);
      break;
    }
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS:
      rv = WriteObject(aValue, false);
      break;
    case nsIDataType::VTYPE_ARRAY:
      rv = WriteArrayAMF0(aValue);
      break;
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      // The marker and a zero count are the whole array, so it is written in place without
      // GetAsArray or a container level.
      rv = mStream->WriteByte(amf0::kStrictArray);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mStream->WriteInt32(0);
      break;
    default:
      return NS_ERROR_FAILURE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteArrayAMF0(nsIVariant* aValue) {
  // Arrays can nest through their elements, so each one takes a level first. When none is granted,
  // the refusal comes before any byte of this array is written.
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  nsVariantArrayHolder array;
  nsresult rv = aValue->GetAsArray(&array.mType, &array.mIID, &array.mCount, &array.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteByte(amf0::kStrictArray);
  NS_ENSURE_SUCCESS(rv, rv);
  // The count goes ahead of the elements, and a reader relies on it: exactly mCount values must
  // follow, which is why one failing element fails the whole array.
  rv = mStream->WriteInt32(array.mCount);
  NS_ENSURE_SUCCESS(rv, rv);
  if (array.mCount == 0) return NS_OK;
  rv = WriteElementsAMF0(array);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteElementsAMF0(const nsVariantArrayHolder& aArray) {
  switch (aArray.mType) {
    // Arrays of 8-bit integers are written number by number here, whereas WriteArrayAMF3 packs
    // them into a byte array.
    case nsIDataType::VTYPE_INT8:
      return WriteNumbers<int8_t>(*this, aArray);
    case nsIDataType::VTYPE_INT16:
      return WriteNumbers<int16_t>(*this, aArray);
    case nsIDataType::VTYPE_INT32:
      return WriteNumbers<int32_t>(*this, aArray);
    case nsIDataType::VTYPE_INT64:
      return WriteNumbers<int64_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT8:
    // The byte 0xE9 is written as 233, not as -23.
    case nsIDataType::VTYPE_CHAR:  // the byte taken as unsigned
      return WriteNumbers<uint8_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT16:
      return WriteNumbers<uint16_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT32:
      return WriteNumbers<uint32_t>(*this, aArray);
    case nsIDataType::VTYPE_UINT64:
      return WriteNumbers<uint64_t>(*this, aArray);
    case nsIDataType::VTYPE_FLOAT:
      return WriteNumbers<float>(*this, aArray);
    case nsIDataType::VTYPE_DOUBLE:
      return WriteNumbers<double>(*this, aArray);
    // Each UTF-16 unit is a number of its own, so a character outside the basic plane gives two
    // elements.
    case nsIDataType::VTYPE_WCHAR:
      return WriteNumbers<char16_t>(*this, aArray);
    default:
      break;
  }
  // Bools, nulls, strings and objects are left to the routine shared with AMF3; false selects
  // AMF0.
  return WriteOtherElements(aArray, false);
}

}  // namespace vemto::amf

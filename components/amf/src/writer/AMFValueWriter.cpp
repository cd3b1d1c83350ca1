/*
 * Turns one platform variant into AMF bytes, choosing the encoding from the variant's type and
 * from the position the value goes to. Write is the dispatcher: numbers pass through WriteNumber
 * to the integer or double writers, containers go to WriteObject and WriteArray, and the other
 * supported types go straight to mWire. The form travels with the value, because a position
 * already inside AMF3 must not get a switch marker.
 */
#include "writer/AMFValueWriter.h"

#include "Log4Sequence.h"
#include "nsIDataType.h"
#include "nsString.h"

namespace vemto::amf {

namespace {

// What fits an AMF3 integer: 29-bit two's complement, without the one value
// (-2^28) whose magnitude needs the 29th bit.
constexpr int64_t kIntegerLimitAMF3 = 0x0FFFFFFF;

}  // namespace

nsresult ValueWriter::Write(nsIVariant* aValue, Form aForm) {
  if (!aValue) return NS_ERROR_INVALID_ARG;
  // A null pointer is refused before this step and takes no place in the count. A value of an
  // unsupported type is counted first and then refused.
  nsresult rv = mWire.Count();
  if (NS_FAILED(rv)) return rv;
  // For kAMF3 both flags are false: that is the outside position, where AMF3 bytes need the switch
  // marker first.
  const bool amf0 = aForm == Form::kAMF0;
  const bool inside = aForm == Form::kInsideAMF3;
  uint16_t type = 0;
  rv = aValue->GetDataType(&type);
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
    case nsIDataType::VTYPE_WCHAR:
      return WriteNumber(aValue, type, aForm);
    case nsIDataType::VTYPE_BOOL: {
      bool flag = false;
      rv = aValue->GetAsBool(&flag);
      NS_ENSURE_SUCCESS(rv, rv);
      if (amf0) return mWire.BooleanAMF0(flag);
      rv = mWire.Switch(inside);
      NS_ENSURE_SUCCESS(rv, rv);
      return mWire.BooleanAMF3(flag);
    }
    case nsIDataType::VTYPE_VOID:
    case nsIDataType::VTYPE_EMPTY:
      // Outside, even kAMF3 uses the AMF0 null, so no marker may go before it.
      return inside ? mWire.NullAMF3() : mWire.NullAMF0();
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
      if (amf0) return mWire.StringAMF0(text);
      rv = mWire.Switch(inside);
      NS_ENSURE_SUCCESS(rv, rv);
      return mWire.StringAMF3(text);
    }
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS:
      // The marker has to precede the container's first byte, so it is dealt with before
      // WriteObject runs; plain AMF0 skips the step.
      rv = amf0 ? NS_OK : mWire.Switch(inside);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteObject(aValue, aForm);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsIDataType::VTYPE_ARRAY:
      rv = amf0 ? NS_OK : mWire.Switch(inside);
      NS_ENSURE_SUCCESS(rv, rv);
      return WriteArray(aValue, aForm);
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      if (!inside) return mWire.StrictArrayAMF0(0);
      // The closing call ends the named part, which an AMF3 array has even when it holds nothing.
      rv = mWire.ArrayAMF3(0);
      NS_ENSURE_SUCCESS(rv, rv);
      return mWire.EndAMF3();
    default:
      return NS_ERROR_FAILURE;
  }
}

nsresult ValueWriter::WriteNumber(nsIVariant* aValue, uint16_t aType, Form aForm) {
  nsresult rv = NS_OK;
  // AMF0 has numbers only; AMF3 keeps integers that fit as integers, and
  // takes a character as its unsigned code.
  if (aForm == Form::kAMF0 || aType == nsIDataType::VTYPE_FLOAT ||
      aType == nsIDataType::VTYPE_DOUBLE) {
    double number = 0;
    rv = aValue->GetAsDouble(&number);
    NS_ENSURE_SUCCESS(rv, rv);
    return WriteDouble(number, aForm);
  }
  switch (aType) {
    // A character code is at most 255 here and 65535 below, so neither can pass the integer limit
    // and turn into a double.
    case nsIDataType::VTYPE_CHAR: {
      uint8_t code = 0;
      rv = aValue->GetAsUint8(&code);
      NS_ENSURE_SUCCESS(rv, rv);
      return WriteUnsigned(code, aForm);
    }
    case nsIDataType::VTYPE_WCHAR: {
      uint16_t code = 0;
      rv = aValue->GetAsUint16(&code);
      NS_ENSURE_SUCCESS(rv, rv);
      return WriteUnsigned(code, aForm);
    }
    case nsIDataType::VTYPE_UINT8:
    case nsIDataType::VTYPE_UINT16:
    case nsIDataType::VTYPE_UINT32:
    // Kept unsigned until WriteUnsigned has compared it, as int64_t cannot hold the upper half of
    // the uint64_t range.
    case nsIDataType::VTYPE_UINT64: {
      uint64_t number = 0;
      rv = aValue->GetAsUint64(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      return WriteUnsigned(number, aForm);
    }
    // From Write, only the four signed integer types arrive here.
    default: {
      int64_t number = 0;
      rv = aValue->GetAsInt64(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      return WriteInteger(number, aForm);
    }
  }
}

nsresult ValueWriter::WriteDouble(double aValue, Form aForm) {
  return aForm == Form::kInsideAMF3 ? mWire.DoubleAMF3(aValue) : mWire.NumberAMF0(aValue);
}

// The range is tested before the switch, because a value handed to WriteDouble outside AMF3
// becomes an AMF0 number and must not follow a marker. For example, -268435455 stays an integer
// while -268435456 becomes a double. Beyond 2^53 the conversion to double may round.
nsresult ValueWriter::WriteInteger(int64_t aValue, Form aForm) {
  // Compared directly: a magnitude taken first would overflow at the
  // smallest values of the type.
  if (aValue < -kIntegerLimitAMF3 || aValue > kIntegerLimitAMF3)
    return WriteDouble(double(aValue), aForm);
  nsresult rv = mWire.Switch(aForm == Form::kInsideAMF3);
  NS_ENSURE_SUCCESS(rv, rv);
  // Negative values as their 29-bit two's complement.
  return mWire.IntegerAMF3(uint32_t(uint64_t(aValue)));
}

// The comparison comes before the cast, so the cast cannot change the value: 268435455 goes on to
// WriteInteger, 268435456 is written as a double.
nsresult ValueWriter::WriteUnsigned(uint64_t aValue, Form aForm) {
  if (aValue > uint64_t(kIntegerLimitAMF3)) return WriteDouble(double(aValue), aForm);
  return WriteInteger(int64_t(aValue), aForm);
}

}  // namespace vemto::amf

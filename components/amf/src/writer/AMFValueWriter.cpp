#include "writer/AMFValueWriter.h"

#include "Log4Sequence.h"
#include "codec/AMFMarkers.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"

namespace vemto::amf {

namespace {

// What fits an AMF3 integer: 29-bit two's complement, without the one value
// (-2^28) whose magnitude needs the 29th bit.
constexpr int64_t kIntegerLimitAMF3 = 0x0FFFFFFF;
constexpr uint32_t kU29Mask = 0x1FFFFFFF;

}  // namespace

nsresult BagOf(nsISupports* aObject, nsCOMPtr<nsIPropertyBag>& aBag) {
  if (!aObject) return NS_ERROR_INVALID_ARG;
  nsresult rv = NS_OK;
  aBag = do_QueryInterface(aObject, &rv);
  if (NS_FAILED(rv)) return rv;
  return aBag ? NS_OK : NS_ERROR_NO_INTERFACE;
}

nsresult ElementObject(nsISupports* aElement, nsCOMPtr<nsIVariant>& aVariant,
                       nsCOMPtr<nsIPropertyBag>& aBag) {
  aVariant = do_QueryInterface(aElement);
  if (aVariant) return NS_OK;
  nsresult rv = BagOf(aElement, aBag);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

namespace {

// The refusal of an array element type that has no form in either encoding:
// NS_ERROR_NOT_IMPLEMENTED for the known types, NS_ERROR_FAILURE for codes
// outside the table.
nsresult RefusedElementType(uint16_t aType) {
  switch (aType) {
    case nsIDataType::VTYPE_ID:
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_ARRAY:
    case nsIDataType::VTYPE_STRING_SIZE_IS:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS:
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_CSTRING:
    case nsIDataType::VTYPE_ASTRING:
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      return NS_ERROR_NOT_IMPLEMENTED;
    default:
      return NS_ERROR_FAILURE;
  }
}

}  // namespace

nsresult NextProperty(nsISimpleEnumerator* aItems, nsACString& aName, nsCOMPtr<nsIVariant>& aValue,
                      bool& aDone) {
  nsCOMPtr<nsISupports> item;
  aDone = NS_FAILED(aItems->GetNext(getter_AddRefs(item)));
  if (aDone) return NS_OK;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperty> property = do_QueryInterface(item, &rv);
  if (NS_SUCCEEDED(rv) && !property) rv = item ? NS_ERROR_NO_INTERFACE : NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  nsString name;
  rv = property->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = property->GetValue(getter_AddRefs(aValue));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aValue) return NS_ERROR_INVALID_ARG;
  CopyUTF16toUTF8(name, aName);
  return NS_OK;
}

nsresult ValueWriter::WriteMarkedDouble(uint8_t aMarker, double aValue) {
  nsresult rv = mStream->WriteByte(aMarker);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteDouble(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteDoubleAMF0(double aValue) {
  return WriteMarkedDouble(amf0::kNumber, aValue);
}

nsresult ValueWriter::WriteBooleanAMF0(bool aValue) {
  nsresult rv = mStream->WriteByte(amf0::kBoolean);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteByte(aValue ? 1 : 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteStringAMF0(const nsACString& aText) {
  // The long-string form is never written: more than 65535 bytes fail.
  nsresult rv = mStream->WriteByte(amf0::kString);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteUTF(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteSwitch(bool aInside) {
  if (aInside) return NS_OK;
  nsresult rv = mStream->WriteByte(amf0::kSwitchToAMF3);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteDoubleAMF3(double aValue) {
  return WriteMarkedDouble(amf3::kDouble, aValue);
}

nsresult ValueWriter::WriteBooleanAMF3(bool aValue) {
  nsresult rv = mStream->WriteByte(aValue ? amf3::kTrue : amf3::kFalse);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult WriteInlineStringAMF3(nsIAMFOutputStream* aStream, const nsACString& aText) {
  // Lengths of 2^28 and more do not fit the header.
  uint64_t header = uint64_t(aText.Length()) * 2 + 1;
  if (header > kU29Mask) return NS_ERROR_FAILURE;
  nsresult rv = aStream->WriteU29(uint32_t(header));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStream->WriteBytes(aText.Length(), reinterpret_cast<const uint8_t*>(aText.BeginReading()));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteNameAMF3(const nsACString& aText) {
  nsresult rv = WriteInlineStringAMF3(mStream, aText);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteStringAMF3(const nsACString& aText) {
  nsresult rv = mStream->WriteByte(amf3::kString);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteNameAMF3(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteIntegerBitsAMF3(int64_t aValue, bool aInside) {
  nsresult rv = WriteSwitch(aInside);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteByte(amf3::kInteger);
  NS_ENSURE_SUCCESS(rv, rv);
  // Negative values as their 29-bit two's complement.
  rv = mStream->WriteU29(uint32_t(uint64_t(aValue) & kU29Mask));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteIntegerAMF3(int64_t aValue, bool aInside) {
  // Compared directly: a magnitude taken first would overflow at the
  // smallest values of the type.
  nsresult rv = NS_OK;
  if (aValue >= -kIntegerLimitAMF3 && aValue <= kIntegerLimitAMF3)
    rv = WriteIntegerBitsAMF3(aValue, aInside);
  else
    rv = aInside ? WriteDoubleAMF3(double(aValue)) : WriteDoubleAMF0(double(aValue));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteUnsignedAMF3(uint64_t aValue, bool aInside) {
  nsresult rv = NS_OK;
  if (aValue <= uint64_t(kIntegerLimitAMF3))
    rv = WriteIntegerBitsAMF3(int64_t(aValue), aInside);
  else
    rv = aInside ? WriteDoubleAMF3(double(aValue)) : WriteDoubleAMF0(double(aValue));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteObject(nsIVariant* aValue, bool aAMF3) {
  nsCOMPtr<nsISupports> object;
  nsresult rv = aValue->GetAsISupports(getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPropertyBag> bag;
  rv = BagOf(object, bag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteBag(bag, aAMF3);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteBag(nsIPropertyBag* aBag, bool aAMF3) {
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISimpleEnumerator> items;
  nsresult rv = aBag->GetEnumerator(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(items, NS_ERROR_UNEXPECTED);
  // AMF3: an anonymous dynamic object.
  const uint8_t head[] = {amf3::kObject, amf3::kDynamicTraits, amf3::kEmptyName};
  rv = aAMF3 ? mStream->WriteBytes(sizeof head, head) : mStream->WriteByte(amf0::kObject);
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    nsCString name;
    nsCOMPtr<nsIVariant> value;
    bool done = false;
    rv = NextProperty(items, name, value, done);
    NS_ENSURE_SUCCESS(rv, rv);
    if (done) break;
    if (aAMF3) {
      // An empty name is the byte that ends the members: the value after
      // it would corrupt the packet. (AMF0 ends members at the end marker,
      // so an empty name is written there like any other.)
      if (name.IsEmpty()) return NS_ERROR_FAILURE;
      rv = WriteNameAMF3(name);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteAMF3(value, true);
    } else {
      rv = mStream->WriteUTF(name);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteAMF0(value);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  const uint8_t endAMF0[] = {0, 0, amf0::kObjectEnd};  // the empty name, then the end
  rv = aAMF3 ? mStream->WriteByte(amf3::kEmptyName) : mStream->WriteBytes(sizeof endAMF0, endAMF0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteOtherElements(const nsVariantArrayHolder& aArray, bool aAMF3) {
  const uint8_t null = aAMF3 ? amf3::kNull : amf0::kNull;
  auto writeString = [&](const nsACString& aText) {
    return aAMF3 ? WriteStringAMF3(aText) : WriteStringAMF0(aText);
  };
  for (uint32_t i = 0; i < aArray.mCount; ++i) {
    nsresult rv = NS_OK;
    switch (aArray.mType) {
      case nsIDataType::VTYPE_BOOL: {
        // Read as bytes: a bool load of any other byte than 0 or 1 is undefined.
        bool flag = aArray.Elements<uint8_t>()[i] != 0;
        rv = aAMF3 ? WriteBooleanAMF3(flag) : WriteBooleanAMF0(flag);
        break;
      }
      case nsIDataType::VTYPE_VOID:
      case nsIDataType::VTYPE_EMPTY:
        rv = mStream->WriteByte(null);
        break;
      case nsIDataType::VTYPE_CHAR_STR: {
        const char* text = aArray.Elements<char*>()[i];
        rv = text ? writeString(nsDependentCString(text)) : mStream->WriteByte(null);
        break;
      }
      case nsIDataType::VTYPE_WCHAR_STR: {
        const char16_t* text = aArray.Elements<char16_t*>()[i];
        rv = text ? writeString(NS_ConvertUTF16toUTF8(text)) : mStream->WriteByte(null);
        break;
      }
      case nsIDataType::VTYPE_INTERFACE:
      case nsIDataType::VTYPE_INTERFACE_IS: {
        nsCOMPtr<nsIVariant> variant;
        nsCOMPtr<nsIPropertyBag> bag;
        rv = ElementObject(aArray.Elements<nsISupports*>()[i], variant, bag);
        NS_ENSURE_SUCCESS(rv, rv);
        if (aAMF3)
          rv = variant ? WriteAMF3(variant, true) : WriteBag(bag, true);
        else
          rv = variant ? WriteAMF0(variant) : WriteBag(bag, false);
        break;
      }
      default:
        return RefusedElementType(aArray.mType);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace vemto::amf

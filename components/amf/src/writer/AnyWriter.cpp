#include "writer/AnyWriter.h"

#include "Log4Sequence.h"
#include "codec/AMFMarkers.h"
#include "nsIAMFArrayPair.h"
#include "nsICollection.h"
#include "nsIEnumerator.h"
#include "nsString.h"
#include "values/nsAMFArray.h"
#include "writer/AMFValueWriter.h"

namespace vemto::amf {

namespace {

constexpr uint8_t kEcmaArrayAMF0 = 0x08;
// Lengths from here on have no AMF3 header.
constexpr uint32_t kLengthLimitAMF3 = 0x10000000;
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

bool IsAMF0(uint16_t aFlag) { return aFlag & AnyWriter::kAMF0; }
bool IsInside(uint16_t aFlag) { return aFlag & AnyWriter::kInsideAMF3; }

}  // namespace

nsresult AnyWriter::WriteSwitch(uint16_t aFlag) {
  if (IsInside(aFlag)) return NS_OK;
  nsresult rv = mStream->WriteByte(amf0::kSwitchToAMF3);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyWriter::WriteData(nsIAMFAny* aValue, uint16_t aFlag) {
  // A stored null is written as null.
  if (!aValue) return WriteNull(aFlag);
  uint16_t type = 0;
  nsresult rv = aValue->GetType(&type);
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

nsresult AnyWriter::WriteNull(uint16_t aFlag) {
  bool amf0 = (aFlag & (kAMF0 | kInsideAMF3)) == kAMF0;
  nsresult rv = amf0 ? mStream->WriteByte(amf0::kNull) : WriteSwitch(aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!amf0) {
    rv = mStream->WriteByte(amf3::kNull);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult AnyWriter::WriteBoolean(bool aValue, uint16_t aFlag) {
  nsresult rv = NS_OK;
  if (IsAMF0(aFlag)) {
    rv = mStream->WriteByte(amf0::kBoolean);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteByte(aValue ? 1 : 0);
  } else {
    rv = WriteSwitch(aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteByte(aValue ? amf3::kTrue : amf3::kFalse);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyWriter::WriteNumber(double aValue, uint16_t aFlag) {
  // An AMF0 number unless inside an AMF3 value: never behind the switch.
  bool amf3 = (aFlag & (kAMF0 | kInsideAMF3)) == kInsideAMF3;
  nsresult rv = mStream->WriteByte(amf3 ? amf3::kDouble : amf0::kNumber);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteDouble(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyWriter::WriteInteger(uint32_t aPattern, uint16_t aFlag) {
  nsresult rv = NS_OK;
  if (IsAMF0(aFlag)) {
    // The 29-bit pattern read as signed.
    int32_t number = aPattern < 0x10000000 ? int32_t(aPattern) : int32_t(aPattern | 0xE0000000);
    rv = WriteNumber(aPattern <= 0x1FFFFFFF ? double(number) : double(aPattern), aFlag);
  } else if (aPattern > 0x1FFFFFFF) {
    rv = WriteNumber(double(aPattern), aFlag);
  } else {
    rv = WriteSwitch(aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteByte(amf3::kInteger);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteU29(aPattern);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyWriter::WriteString(const nsACString& aText, uint16_t aFlag) {
  if (aText.Length() > kTextLimit) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  if (IsAMF0(aFlag) || (aText.Length() <= 0xFFFF && !IsInside(aFlag))) {
    rv = mStream->WriteByte(amf0::kString);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteUTF(aText);
  } else {
    rv = WriteSwitch(aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteByte(amf3::kString);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteInlineStringAMF3(mStream, aText);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyWriter::WriteByteArray(uint32_t aLength, const uint8_t* aBytes, uint16_t aFlag) {
  nsresult rv = NS_OK;
  if (IsAMF0(aFlag)) {
    // A strict array of numbers, one per byte.
    rv = mStream->WriteByte(amf0::kStrictArray);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteInt32(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    for (uint32_t i = 0; i < aLength; ++i) {
      rv = WriteNumber(aBytes[i], aFlag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  rv = WriteSwitch(aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteByte(amf3::kByteArray);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aLength >= kLengthLimitAMF3) return NS_ERROR_FAILURE;
  rv = mStream->WriteU29(aLength * 2 + 1);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mStream->WriteBytes(aLength, aBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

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
  ContainerLevel level(mDepth);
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

nsresult AnyWriter::WriteArrayAMF3(nsIAMFArray* aArray, uint32_t aLength, uint32_t aCount,
                                   uint16_t aFlag) {
  nsresult rv = WriteSwitch(aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aLength != 0 || aCount == 0) {
    rv = mStream->WriteByte(amf3::kArray);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteU29(aLength * 2 + 1);
  } else {
    const uint8_t head[] = {amf3::kObject, amf3::kDynamicTraits, amf3::kEmptyName};
    rv = mStream->WriteBytes(sizeof head, head);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  const uint16_t inside = aFlag | kInsideAMF3;
  if (aCount != aLength) {
    rv = WriteNamedEntries(aArray, inside);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mStream->WriteByte(amf3::kEmptyName);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < aLength; ++i) {
    rv = WriteElement(aArray, i, inside);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult AnyWriter::WriteArrayAMF0(nsIAMFArray* aArray, uint32_t aLength, uint32_t aCount,
                                   uint16_t aFlag) {
  nsresult rv = NS_OK;
  if (aCount == aLength) {  // a strict array
    rv = mStream->WriteByte(amf0::kStrictArray);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteInt32(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    for (uint32_t i = 0; i < aLength; ++i) {
      rv = WriteElement(aArray, i, aFlag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  if (aLength == 0) {  // an object
    rv = mStream->WriteByte(amf0::kObject);
  } else {  // an ECMA array: the dense entries first, under their decimal keys
    rv = mStream->WriteByte(kEcmaArrayAMF0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->WriteInt32(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    // The dense entries are those that are not named; once all are found
    // the rest of a long length is not searched.
    uint32_t named = 0;
    rv = NamedCount(aArray, named);
    NS_ENSURE_SUCCESS(rv, rv);
    uint32_t dense = aCount - named;
    for (uint32_t i = 0; i < aLength && dense > 0; ++i) {
      nsCOMPtr<nsISupports> element;
      if (NS_FAILED(aArray->GetElementAt(int32_t(i), getter_AddRefs(element)))) continue;
      --dense;
      nsCString key;
      key.AppendInt(i);
      rv = mStream->WriteUTF(key);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteElement(aArray, i, aFlag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteNamedEntries(aArray, aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  const uint8_t end[] = {0, 0, amf0::kObjectEnd};
  rv = mStream->WriteBytes(sizeof end, end);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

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
    items->Next();
    nsCString key;
    nsCOMPtr<nsISupports> element;
    if (!pair || NS_FAILED(pair->GetKey(key)) || NS_FAILED(pair->GetValue(getter_AddRefs(element))))
      continue;
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
    if (element && !value) continue;
    if (IsAMF0(aFlag)) {
      rv = mStream->WriteUTF(key);
    } else {
      // An empty key is the byte that closes the named part.
      if (key.IsEmpty()) return NS_ERROR_FAILURE;
      rv = WriteInlineStringAMF3(mStream, key);
    }
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteData(value, aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

}  // namespace vemto::amf

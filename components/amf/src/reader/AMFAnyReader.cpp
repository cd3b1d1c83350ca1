#include "reader/AMFAnyReader.h"

#include <prmem.h>

#include <new>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"

namespace vemto::amf {

namespace {

constexpr nsCID kAnyCID = NS_AMFANY_CID;
constexpr nsCID kArrayCID = NS_AMFARRAY_CID;

nsresult NewValue(nsCOMPtr<nsIAMFAny>& aValue) {
  nsresult rv = NS_OK;
  aValue = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult NewArray(nsCOMPtr<nsIAMFArray>& aArray) {
  nsresult rv = NS_OK;
  aArray = do_CreateInstance(kArrayCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult Holding(nsIAMFArray* aArray, nsCOMPtr<nsIAMFAny>& aValue) {
  nsresult rv = NewValue(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aValue->InitInterface(aArray);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

void AnyReader::StartValue() { mTables.Clear(); }

nsresult AnyReader::ReadNext(bool aAMF3, nsCOMPtr<nsIAMFAny>& aValue) {
  uint8_t marker = 0;
  nsresult rv = mStream->ReadByte(&marker);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aAMF3 ? ReadAMF3(marker, aValue) : ReadAMF0(marker, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AnyReader::ReadAMF0(uint8_t aMarker, nsCOMPtr<nsIAMFAny>& aValue) {
  nsresult rv = NS_OK;
  switch (aMarker) {
    case 0x03:    // object
    case 0x08:    // ECMA array
    case 0x0A:    // strict array
    case 0x10: {  // typed object
      nsCOMPtr<nsIAMFArray> array;
      rv = ReadContainerAMF0(aMarker, array);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = Holding(array, aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    case 0x11: {  // this one value is AMF3
      uint8_t marker = 0;
      rv = mStream->ReadByte(&marker);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = ReadAMF3(marker, aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
    case 0x0B:
    case 0x0F:
      break;
    default:
      return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIAMFAny> value;
  rv = NewValue(value);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (aMarker) {
    case 0x00: {
      double number = 0;
      rv = mStream->ReadDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitDouble(number);
      break;
    }
    case 0x01: {  // true only for the byte 1
      uint8_t byte = 0;
      rv = mStream->ReadByte(&byte);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitBool(byte == 0x01);
      break;
    }
    case 0x02: {
      nsCString text;
      rv = mStream->ReadUTF(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitACString(text);
      break;
    }
    case 0x0B: {  // date: its number; the time zone is dropped
      double time = 0;
      uint16_t zone = 0;
      rv = mStream->ReadDouble(&time);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mStream->ReadInt16(&zone);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitDouble(time);
      break;
    }
    case 0x0F: {  // xml document: its text
      nsCString text;
      rv = mStream->ReadLongUTF(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitACString(text);
      break;
    }
    default:  // null and undefined stay empty
      break;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = value;
  return NS_OK;
}

nsresult AnyReader::ReadContainerAMF0(uint8_t aMarker, nsCOMPtr<nsIAMFArray>& aArray) {
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  nsCString className;
  uint32_t count = 0;
  if (aMarker == 0x10) {
    rv = mStream->ReadUTF(className);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (aMarker == 0x08 || aMarker == 0x0A) {
    rv = mStream->ReadInt32(&count);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIAMFArray> array;
  rv = NewArray(array);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aMarker == 0x0A) {
    for (uint32_t i = 0; i < count; ++i) {
      nsCOMPtr<nsIAMFAny> element;
      rv = ReadNext(false, element);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = array->AppendElement(element);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    rv = ReadMembersAMF0(array);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aMarker == 0x08) {
    // The declared count is the length, whatever the members are.
    rv = array->SetLength(count);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (aMarker == 0x10) {
    // After the members: the class name wins over a member of that name.
    nsCOMPtr<nsIAMFAny> name;
    rv = NewValue(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = name->InitACString(className);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = array->SetElement("_explicitType"_ns, name);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aArray = array;
  return NS_OK;
}

nsresult AnyReader::ReadMembersAMF0(nsIAMFArray* aArray) {
  // The members end at the first marker 0x09, whatever name stands before.
  for (;;) {
    nsCString name;
    uint8_t marker = 0;
    nsresult rv = mStream->ReadUTF(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->ReadByte(&marker);
    NS_ENSURE_SUCCESS(rv, rv);
    if (marker == 0x09) return NS_OK;
    nsCOMPtr<nsIAMFAny> value;
    rv = ReadAMF0(marker, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aArray->SetElement(name, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

nsresult AnyReader::ReadAMF3(uint8_t aMarker, nsCOMPtr<nsIAMFAny>& aValue) {
  nsresult rv = NS_OK;
  switch (aMarker) {
    case 0x09:
      rv = ReadArrayAMF3(aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case 0x0A:
      rv = ReadObjectAMF3(aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case 0x0C:
      rv = ReadByteArray(aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
      break;
    default:
      return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIAMFAny> value;
  rv = NewValue(value);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (aMarker) {
    case 0x02:
    case 0x03:
      rv = value->InitBool(aMarker == 0x03);
      break;
    case 0x04: {  // the raw 29-bit pattern
      uint32_t bits = 0;
      rv = ReadU29(mStream, &bits);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitInteger(bits);
      break;
    }
    case 0x05: {
      double number = 0;
      rv = mStream->ReadDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitDouble(number);
      break;
    }
    case 0x06: {
      nsCString text;
      rv = mTables.ReadString(mStream, text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = value->InitACString(text);
      break;
    }
    default:  // null stays empty
      break;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = value;
  return NS_OK;
}

nsresult AnyReader::ReadObjectAMF3(nsCOMPtr<nsIAMFAny>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, aValue);
  rv = mTables.ReadTraits(mStream, header);
  NS_ENSURE_SUCCESS(rv, rv);
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  size_t slot = mTables.Reserve();
  nsCOMPtr<nsIAMFArray> array;
  rv = NewArray(array);
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    nsCString name;
    rv = mTables.ReadString(mStream, name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (name.IsEmpty()) break;
    nsCOMPtr<nsIAMFAny> value;
    rv = ReadNext(true, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = array->SetElement(name, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = Holding(array, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  mTables.Fill(slot, aValue);
  return NS_OK;
}

nsresult AnyReader::ReadArrayAMF3(nsCOMPtr<nsIAMFAny>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, aValue);
  uint32_t count = header >> 1;
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  size_t slot = mTables.Reserve();
  nsCOMPtr<nsIAMFArray> array;
  rv = NewArray(array);
  NS_ENSURE_SUCCESS(rv, rv);
  // Named entries first, up to the empty name; then the dense ones, which
  // replace a named entry of the same decimal key.
  for (;;) {
    nsCString name;
    rv = mTables.ReadString(mStream, name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (name.IsEmpty()) break;
    nsCOMPtr<nsIAMFAny> value;
    rv = ReadNext(true, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = array->SetElement(name, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIAMFAny> value;
    rv = ReadNext(true, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = array->AppendElement(value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = Holding(array, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  mTables.Fill(slot, aValue);
  return NS_OK;
}

nsresult AnyReader::ReadByteArray(nsCOMPtr<nsIAMFAny>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, aValue);
  uint32_t length = header >> 1;
  nsCOMPtr<nsIAMFAny> value;
  rv = NewValue(value);
  NS_ENSURE_SUCCESS(rv, rv);
  uint8_t* bytes = nullptr;
  if (length != 0) {
    rv = mStream->ReadAllocatedBytes(length, &bytes);
    if (NS_FAILED(rv)) PR_Free(bytes);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = value->AdoptByteArray(length, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = value;
  rv = mTables.Append(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::amf

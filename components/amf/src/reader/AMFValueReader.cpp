#include "reader/AMFValueReader.h"

#include <prmem.h>

#include <algorithm>
#include <new>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIPropertyBag.h"
#include "nsIWritablePropertyBag.h"
#include "nsReadableUtils.h"

namespace vemto::amf {

namespace {

// Storage for a declared count is reserved only up to this many elements;
// beyond it the table grows as elements arrive, each costing input bytes.
constexpr uint32_t kReservedElements = 1024;

nsresult NewVariant(nsCOMPtr<nsIWritableVariant>& aVariant) {
  nsresult rv = NS_OK;
  aVariant = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult NewBag(nsCOMPtr<nsIWritablePropertyBag>& aBag) {
  nsresult rv = NS_OK;
  aBag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult BagValue(nsIWritablePropertyBag* aBag, nsCOMPtr<nsIVariant>& aValue) {
  nsCOMPtr<nsIWritableVariant> variant;
  nsresult rv = NewVariant(variant);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = variant->SetAsInterface(NS_GET_IID(nsIPropertyBag), aBag);
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = variant;
  return NS_OK;
}

nsresult Append(std::vector<nsCOMPtr<nsIVariant>>& aElements, nsIVariant* aValue) {
  try {
    aElements.emplace_back(aValue);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

void ReserveFor(std::vector<nsCOMPtr<nsIVariant>>& aElements, uint32_t aCount) {
  try {
    aElements.reserve(std::min(aCount, kReservedElements));
  } catch (const std::bad_alloc&) {
    // Append reports it, should the elements really arrive.
  }
}

}  // namespace

nsresult SetElements(const std::vector<nsCOMPtr<nsIVariant>>& aElements,
                     nsIWritableVariant* aValue) {
  if (aElements.empty()) return aValue->SetAsEmptyArray();
  std::vector<nsIVariant*> table;
  try {
    table.reserve(aElements.size());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  for (const auto& element : aElements) table.push_back(element.get());
  // The variant copies the table and takes references of its own.
  static const nsIID kVariantIID = NS_GET_IID(nsIVariant);
  return aValue->SetAsArray(nsIDataType::VTYPE_INTERFACE, &kVariantIID, uint32_t(table.size()),
                            table.data());
}

void ValueReader::StartValue() { mTables.Clear(); }

nsresult ValueReader::ReadNextAMF0(nsCOMPtr<nsIVariant>& aValue) {
  uint8_t marker = 0;
  nsresult rv = mStream->ReadByte(&marker);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadAMF0(marker, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueReader::ReadNextAMF3(nsCOMPtr<nsIVariant>& aValue) {
  uint8_t marker = 0;
  nsresult rv = mStream->ReadByte(&marker);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadAMF3(marker, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueReader::ReadAMF0(uint8_t aMarker, nsCOMPtr<nsIVariant>& aValue) {
  nsresult rv = NS_OK;
  switch (aMarker) {
    case 0x03:  // object
      rv = ReadObjectAMF0(aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case 0x07:  // reference: never supported in AMF0
      return NS_ERROR_NOT_IMPLEMENTED;
    case 0x08: {  // ECMA array: the count is only a hint
      uint32_t count = 0;
      rv = mStream->ReadInt32(&count);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = ReadObjectAMF0(aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    case 0x0A:
      rv = ReadStrictArray(aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case 0x0B: {  // date: read, then refused
      double time = 0;
      uint16_t zone = 0;
      rv = mStream->ReadDouble(&time);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mStream->ReadInt16(&zone);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_ERROR_NOT_IMPLEMENTED;
    }
    case 0x10: {  // typed object: the class name is dropped
      nsCString className;
      rv = mStream->ReadUTF(className);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = ReadObjectAMF0(aValue);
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
    case 0x0F:
      break;
    default:
      return NS_ERROR_FAILURE;
  }

  // The scalars.
  nsCOMPtr<nsIWritableVariant> variant;
  rv = NewVariant(variant);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (aMarker) {
    case 0x00: {
      double number = 0;
      rv = mStream->ReadDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = variant->SetAsDouble(number);
      break;
    }
    case 0x01: {
      uint8_t byte = 0;
      rv = mStream->ReadByte(&byte);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = variant->SetAsBool(byte != 0);
      break;
    }
    case 0x02: {
      nsCString text;
      rv = mStream->ReadUTF(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = variant->SetAsAUTF8String(text);
      break;
    }
    case 0x0F: {  // xml document
      nsCString text;
      rv = mStream->ReadLongUTF(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = variant->SetAsACString(text);
      break;
    }
    default:  // null and undefined
      variant->SetAsEmpty();
      break;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = variant;
  return NS_OK;
}

nsresult ValueReader::ReadObjectAMF0(nsCOMPtr<nsIVariant>& aValue) {
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIWritablePropertyBag> bag;
  nsresult rv = NewBag(bag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadMembersAMF0(bag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = BagValue(bag, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueReader::ReadMembersAMF0(nsIWritablePropertyBag* aBag) {
  // The list ends at the first marker 0x09, whatever name stands before it.
  for (;;) {
    nsCString name;
    uint8_t marker = 0;
    nsresult rv = mStream->ReadUTF(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->ReadByte(&marker);
    NS_ENSURE_SUCCESS(rv, rv);
    if (marker == 0x09) return NS_OK;
    nsCOMPtr<nsIVariant> value;
    rv = ReadAMF0(marker, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aBag->SetProperty(NS_ConvertUTF8toUTF16(name), value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

nsresult ValueReader::ReadStrictArray(nsCOMPtr<nsIVariant>& aValue) {
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  uint32_t count = 0;
  nsresult rv = mStream->ReadInt32(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadElements(count, false, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueReader::ReadElements(uint32_t aCount, bool aAMF3, nsCOMPtr<nsIVariant>& aValue) {
  std::vector<nsCOMPtr<nsIVariant>> elements;
  ReserveFor(elements, aCount);
  for (uint32_t i = 0; i < aCount; ++i) {
    nsCOMPtr<nsIVariant> element;
    nsresult rv = aAMF3 ? ReadNextAMF3(element) : ReadNextAMF0(element);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Append(elements, element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIWritableVariant> variant;
  nsresult rv = NewVariant(variant);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetElements(elements, variant);
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = variant;
  return NS_OK;
}

nsresult ValueReader::ReadAMF3(uint8_t aMarker, nsCOMPtr<nsIVariant>& aValue) {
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

  nsCOMPtr<nsIWritableVariant> variant;
  rv = NewVariant(variant);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (aMarker) {
    case 0x01:
      variant->SetAsEmpty();
      break;
    case 0x02:
    case 0x03:
      rv = variant->SetAsBool(aMarker == 0x03);
      break;
    case 0x04: {
      uint32_t bits = 0;
      rv = ReadU29(mStream, &bits);
      NS_ENSURE_SUCCESS(rv, rv);
      // 29-bit two's complement.
      int32_t number = bits >= 0x10000000 ? int32_t(bits) - 0x20000000 : int32_t(bits);
      rv = variant->SetAsInt32(number);
      break;
    }
    case 0x05: {
      double number = 0;
      rv = mStream->ReadDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = variant->SetAsDouble(number);
      break;
    }
    default: {  // 0x06
      nsCString text;
      rv = mTables.ReadString(mStream, text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = variant->SetAsAUTF8String(text);
      break;
    }
  }
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = variant;
  return NS_OK;
}

nsresult ValueReader::ReadObjectAMF3(nsCOMPtr<nsIVariant>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, aValue);
  rv = mTables.ReadTraits(mStream, header);
  NS_ENSURE_SUCCESS(rv, rv);
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  size_t slot = mTables.Reserve();
  nsCOMPtr<nsIWritablePropertyBag> bag;
  rv = NewBag(bag);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  rv = mTables.ReadString(mStream, name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadNamedMembers(name, bag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = BagValue(bag, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  mTables.Fill(slot, aValue);
  return NS_OK;
}

nsresult ValueReader::ReadNamedMembers(nsCString& aName, nsIWritablePropertyBag* aBag) {
  while (!aName.IsEmpty()) {
    nsCOMPtr<nsIVariant> value;
    nsresult rv = ReadNextAMF3(value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aBag->SetProperty(NS_ConvertUTF8toUTF16(aName), value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mTables.ReadString(mStream, aName);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ValueReader::ReadArrayAMF3(nsCOMPtr<nsIVariant>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, aValue);
  uint32_t count = header >> 1;
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  size_t slot = mTables.Reserve();
  nsCString name;
  rv = mTables.ReadString(mStream, name);
  NS_ENSURE_SUCCESS(rv, rv);

  if (name.IsEmpty()) {  // dense
    rv = ReadElements(count, true, aValue);
    NS_ENSURE_SUCCESS(rv, rv);
    mTables.Fill(slot, aValue);
    return NS_OK;
  }

  // Named members first, then the dense part under "0", "1", ...
  nsCOMPtr<nsIWritablePropertyBag> bag;
  rv = NewBag(bag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadNamedMembers(name, bag);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIVariant> value;
    rv = ReadNextAMF3(value);
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoString index;
    index.AppendInt(i);
    rv = bag->SetProperty(index, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = BagValue(bag, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  mTables.Fill(slot, aValue);
  return NS_OK;
}

nsresult ValueReader::ReadByteArray(nsCOMPtr<nsIVariant>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, aValue);
  uint32_t length = header >> 1;
  nsCOMPtr<nsIWritableVariant> variant;
  rv = NewVariant(variant);
  NS_ENSURE_SUCCESS(rv, rv);
  if (length == 0) {
    rv = variant->SetAsEmptyArray();
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    uint8_t* bytes = nullptr;
    rv = mStream->ReadAllocatedBytes(length, &bytes);
    if (NS_SUCCEEDED(rv))
      rv = variant->SetAsArray(nsIDataType::VTYPE_UINT8, nullptr, length, bytes);
    PR_Free(bytes);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aValue = variant;
  rv = mTables.Append(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::amf

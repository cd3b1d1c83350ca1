#include "reader/AMFValueReader.h"

#include <prmem.h>

#include <algorithm>
#include <new>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIPropertyBag.h"
#include "nsReadableUtils.h"
#include "nsString.h"

namespace vemto::amf {

namespace {

// Storage for a declared count is reserved only up to this many elements;
// beyond it the table grows as elements arrive, each costing input bytes.
constexpr uint32_t kReservedElements = 1024;

template <class Set>
nsresult MakeVariant(nsCOMPtr<nsIVariant>& aValue, Set&& aSet) {
  return NewValue<nsIWritableVariant>(NS_VEMTO_VARIANT_CONTRACTID, aValue, aSet);
}

nsresult NewBag(nsCOMPtr<nsIWritablePropertyBag>& aBag) {
  nsresult rv = NS_OK;
  aBag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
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

nsresult VariantModel::Empty(nsCOMPtr<nsIVariant>& aValue) {
  return MakeVariant(aValue, [](nsIWritableVariant* aVariant) { return aVariant->SetAsEmpty(); });
}

nsresult VariantModel::Boolean(bool aFlag, nsCOMPtr<nsIVariant>& aValue) {
  return MakeVariant(aValue,
                     [&](nsIWritableVariant* aVariant) { return aVariant->SetAsBool(aFlag); });
}

nsresult VariantModel::Number(double aNumber, nsCOMPtr<nsIVariant>& aValue) {
  return MakeVariant(aValue,
                     [&](nsIWritableVariant* aVariant) { return aVariant->SetAsDouble(aNumber); });
}

nsresult VariantModel::Integer(uint32_t aBits, nsCOMPtr<nsIVariant>& aValue) {
  // 29-bit two's complement.
  int32_t number = aBits >= 0x10000000 ? int32_t(aBits) - 0x20000000 : int32_t(aBits);
  return MakeVariant(aValue,
                     [&](nsIWritableVariant* aVariant) { return aVariant->SetAsInt32(number); });
}

nsresult VariantModel::Text(const nsACString& aText, nsCOMPtr<nsIVariant>& aValue) {
  return MakeVariant(
      aValue, [&](nsIWritableVariant* aVariant) { return aVariant->SetAsAUTF8String(aText); });
}

nsresult VariantModel::Xml(const nsACString& aText, nsCOMPtr<nsIVariant>& aValue) {
  return MakeVariant(aValue,
                     [&](nsIWritableVariant* aVariant) { return aVariant->SetAsACString(aText); });
}

nsresult VariantModel::ByteArray(uint32_t aLength, uint8_t* aBytes, nsCOMPtr<nsIVariant>& aValue) {
  nsresult rv = MakeVariant(aValue, [&](nsIWritableVariant* aVariant) {
    // The variant copies the bytes. An empty byte array stays a byte array
    // (not the empty array), so that it is written back as one.
    return aVariant->SetAsArray(nsIDataType::VTYPE_UINT8, nullptr, aLength, aBytes);
  });
  PR_Free(aBytes);
  return rv;
}

nsresult VariantModel::NewObject(Container& aContainer) { return NewBag(aContainer.bag); }

nsresult VariantModel::NewList(uint32_t aCount, Container& aContainer) {
  try {
    aContainer.elements.reserve(std::min(aCount, kReservedElements));
  } catch (const std::bad_alloc&) {
    // Element reports it, should the elements really arrive.
  }
  return NS_OK;
}

nsresult VariantModel::Member(Container& aContainer, const nsACString& aName, nsIVariant* aValue) {
  // Named entries come before the dense ones: the first makes the array a bag.
  if (!aContainer.bag) {
    nsresult rv = NewBag(aContainer.bag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return aContainer.bag->SetProperty(NS_ConvertUTF8toUTF16(aName), aValue);
}

nsresult VariantModel::Element(Container& aContainer, nsIVariant* aValue) {
  if (aContainer.bag) {
    nsAutoString index;
    index.AppendInt(aContainer.dense++);
    return aContainer.bag->SetProperty(index, aValue);
  }
  try {
    aContainer.elements.emplace_back(aValue);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult VariantModel::Finish(Container& aContainer, nsCOMPtr<nsIVariant>& aValue) {
  if (!aContainer.bag) {
    return MakeVariant(aValue, [&](nsIWritableVariant* aVariant) {
      return SetElements(aContainer.elements, aVariant);
    });
  }
  return MakeVariant(aValue, [&](nsIWritableVariant* aVariant) {
    return aVariant->SetAsInterface(NS_GET_IID(nsIPropertyBag), aContainer.bag);
  });
}

}  // namespace vemto::amf

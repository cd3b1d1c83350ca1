/*
 * Holds arrays taken out of variants and makes deep copies of variants. nsVariantArrayHolder owns
 * one array together with its element type, IID and count; the four fields change together, and
 * VTYPE_EMPTY marks a holder with nothing in it. Cloning first copies a variant as a whole, then
 * replaces nested objects that are themselves variants with clones, recursing through CloneObject
 * and CloneInto; objects of other kinds stay shared between source and copy.
 */
#include "vemto/VariantUtils.h"

#include <utility>

#include "nsVariant.h"

using DT = nsIDataType;

// ---- nsVariantArrayHolder -------------------------------------------------------

nsVariantArrayHolder::nsVariantArrayHolder(nsVariantArrayHolder&& aOther) noexcept
    : mData(aOther.mData), mCount(aOther.mCount), mType(aOther.mType), mIID(aOther.mIID) {
  aOther.Detach();
}

nsVariantArrayHolder& nsVariantArrayHolder::operator=(nsVariantArrayHolder&& aOther) noexcept {
  if (this != &aOther) {
    // Read before Detach, which resets these three and returns just the pointer.
    uint16_t type = aOther.mType;
    nsIID iid = aOther.mIID;
    uint32_t count = aOther.mCount;
    void* data = aOther.Detach();
    Adopt(type, iid, count, data);
  }
  return *this;
}

void nsVariantArrayHolder::Clear() {
  void* data = mData;
  uint32_t count = mCount;
  uint16_t type = mType;
  // Emptied before freeing, so that a Release that reaches back here finds
  // nothing left to free twice.
  mData = nullptr;
  mCount = 0;
  mType = DT::VTYPE_EMPTY;
  mIID = NS_GET_IID(nsISupports);
  vemto::variant::FreeArray(type, count, data);
}

// Takes ownership of aData. What is held now is freed first, so aData must not be the array
// already in the holder.
void nsVariantArrayHolder::Adopt(uint16_t aType, const nsIID& aIID, uint32_t aCount, void* aData) {
  Clear();
  mData = aData;
  mCount = aCount;
  mType = aType;
  mIID = aIID;
}

// The caller becomes the owner and needs type and count to free the array, so it must read them
// beforehand.
void* nsVariantArrayHolder::Detach() {
  void* data = mData;
  mData = nullptr;
  mCount = 0;
  mType = DT::VTYPE_EMPTY;
  mIID = NS_GET_IID(nsISupports);
  return data;
}

// The holder is emptied before any check, so a failure leaves it empty instead of with its former
// array.
nsresult nsVariantArrayHolder::GetFrom(nsIVariant* aValue) {
  Clear();
  if (!aValue) return NS_ERROR_NULL_POINTER;
  uint16_t type = DT::VTYPE_EMPTY;
  nsIID iid = NS_GET_IID(nsISupports);
  uint32_t count = 0;
  void* data = nullptr;
  nsresult rv = aValue->GetAsArray(&type, &iid, &count, &data);
  if (NS_FAILED(rv)) return rv;
  Adopt(type, iid, count, data);
  return NS_OK;
}

nsresult nsVariantArrayHolder::SetOn(nsIWritableVariant* aTarget) const {
  if (!aTarget) return NS_ERROR_NULL_POINTER;
  // VTYPE_EMPTY is no element type, so an empty holder is written as an empty array.
  if (mType == DT::VTYPE_EMPTY) return aTarget->SetAsEmptyArray();
  return aTarget->SetAsArray(mType, &mIID, mCount, mData);
}

// ---- cloning ------------------------------------------------------------------------

namespace {

nsresult CloneInto(nsIVariant* aSource, nsIWritableVariant* aCopy, int aDepth);

// A variant clone of an object that is a variant; any other object is shared.
nsresult CloneObject(nsISupports* aObject, int aDepth, nsCOMPtr<nsISupports>& aResult) {
  nsCOMPtr<nsIVariant> inner = do_QueryInterface(aObject);
  if (!inner) {
    aResult = aObject;
    return NS_OK;
  }
  RefPtr<nsVariant> copy = new nsVariant();
  nsresult rv = CloneInto(inner, copy, aDepth + 1);
  if (NS_FAILED(rv)) return rv;
  aResult = static_cast<nsIVariant*>(copy.get());
  return NS_OK;
}

nsresult CloneInto(nsIVariant* aSource, nsIWritableVariant* aCopy, int aDepth) {
  // The outermost variant has depth 0, one stored inside it 1. The bound also ends the recursion
  // for a variant that contains itself.
  if (aDepth > nsVariantsUtils::kMaxCloneDepth) return NS_ERROR_ILLEGAL_VALUE;
  nsresult rv = aCopy->SetFromVariant(aSource);
  if (NS_FAILED(rv)) return rv;
  uint16_t type = DT::VTYPE_EMPTY;
  aCopy->GetDataType(&type);

  if (type == DT::VTYPE_INTERFACE || type == DT::VTYPE_INTERFACE_IS) {
    nsID* iid = nullptr;
    nsCOMPtr<nsISupports> object;
    rv = aCopy->GetAsInterface(&iid, getter_AddRefs(object));
    if (NS_FAILED(rv)) return rv;
    // Copied out so that the allocated IID can be freed at once and the early returns below need
    // not do it.
    nsIID kept = iid ? *iid : NS_GET_IID(nsISupports);
    NS_Free(iid);
    nsCOMPtr<nsIVariant> inner = do_QueryInterface(object);
    if (!inner) return NS_OK;
    nsCOMPtr<nsISupports> clone;
    rv = CloneObject(object, aDepth, clone);
    if (NS_FAILED(rv)) return rv;
    // Stored under the interface it had; the clone is an nsVariant, so the
    // pointer for that interface comes from QueryInterface.
    nsCOMPtr<nsISupports> typed;
    rv = clone->QueryInterface(kept, getter_AddRefs(typed));
    if (NS_FAILED(rv)) return rv;
    return type == DT::VTYPE_INTERFACE ? aCopy->SetAsISupports(typed)
                                       : aCopy->SetAsInterface(kept, typed.get());
  }

  if (type == DT::VTYPE_ARRAY) {
    nsVariantArrayHolder array;
    rv = array.GetFrom(aCopy);
    if (NS_FAILED(rv)) return rv;
    if (array.mType != DT::VTYPE_INTERFACE && array.mType != DT::VTYPE_INTERFACE_IS) return NS_OK;
    nsISupports** items = array.Elements<nsISupports*>();
    bool changed = false;
    for (uint32_t i = 0; i < array.mCount; ++i) {
      if (!items[i]) continue;
      nsCOMPtr<nsIVariant> inner = do_QueryInterface(items[i]);
      if (!inner) continue;
      nsCOMPtr<nsISupports> clone;
      rv = CloneObject(items[i], aDepth, clone);
      if (NS_FAILED(rv)) return rv;
      void* typed = nullptr;
      // The slot must hold a pointer for the array's own IID, and this call returns it with a
      // reference that the slot takes over.
      rv = clone->QueryInterface(array.mIID, &typed);
      if (NS_FAILED(rv)) return rv;
      // Released after the replacement is in hand: an early return then leaves one reference in
      // each non-null slot for the holder to free.
      items[i]->Release();
      items[i] = static_cast<nsISupports*>(typed);
      changed = true;
    }
    // The items belong to the holder, apart from the copy, so the new pointers count only once
    // written back.
    if (changed) return array.SetOn(aCopy);
  }
  return NS_OK;
}

}  // namespace

nsresult nsVariantsUtils::CloneVariant(nsIVariant* aSource, nsIWritableVariant** aCopy) {
  if (!aCopy) return NS_ERROR_NULL_POINTER;
  *aCopy = nullptr;
  if (!aSource) return NS_ERROR_NULL_POINTER;
  RefPtr<nsVariant> copy = new nsVariant();
  nsresult rv = CloneInto(aSource, copy, 0);
  if (NS_FAILED(rv)) return rv;
  *aCopy = copy.forget().take();
  return NS_OK;
}

nsresult nsVariantsUtils::CloneVariant(nsIVariant* aSource, nsIVariant** aCopy) {
  if (!aCopy) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIWritableVariant> copy;
  nsresult rv = CloneVariant(aSource, getter_AddRefs(copy));
  *aCopy = copy.forget().take();
  return rv;
}

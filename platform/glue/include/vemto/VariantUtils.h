// Owning arrays as they leave and enter variants, and deep copies of variants.
#ifndef VEMTO_GLUE_VARIANTUTILS_H
#define VEMTO_GLUE_VARIANTUTILS_H

#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "nsIWritableVariant.h"

// The typed element buffer that nsIVariant::GetAsArray hands out (or that
// is about to be given to SetAsArray), owned until cleared: clearing frees
// the ID and string elements, releases the interface elements and frees the
// buffer. The fields are public and in this order because callers fill them
// directly (GetAsArray(&h.mType, &h.mIID, &h.mCount, &h.mData)) and detach
// the buffer by hand; an empty holder has type VTYPE_EMPTY and count 0.
class nsVariantArrayHolder {
 public:
  void* mData = nullptr;
  uint32_t mCount = 0;
  uint16_t mType = nsIDataType::VTYPE_EMPTY;
  nsIID mIID = NS_GET_IID(nsISupports);

  nsVariantArrayHolder() = default;
  // Takes over the buffer.
  nsVariantArrayHolder(uint16_t aType, const nsIID& aIID, uint32_t aCount, void* aData)
      : mData(aData), mCount(aCount), mType(aType), mIID(aIID) {}
  nsVariantArrayHolder(nsVariantArrayHolder&& aOther) noexcept;
  nsVariantArrayHolder& operator=(nsVariantArrayHolder&& aOther) noexcept;
  nsVariantArrayHolder(const nsVariantArrayHolder&) = delete;
  nsVariantArrayHolder& operator=(const nsVariantArrayHolder&) = delete;
  ~nsVariantArrayHolder() { Clear(); }

  // Frees what is held and empties the holder; harmless when already empty.
  void Clear();
  // Replaces what is held with aValue's array (a fresh copy). An empty array
  // variant gives an empty holder. On failure the holder is empty.
  nsresult GetFrom(nsIVariant* aValue);
  // Takes over another buffer, freeing the current one first.
  void Adopt(uint16_t aType, const nsIID& aIID, uint32_t aCount, void* aData);
  // Hands the buffer to the caller, who frees it from now on; the holder is
  // left empty.
  void* Detach();
  // Stores a copy of the held array in aTarget (an empty array when the
  // holder is empty or has no elements).
  nsresult SetOn(nsIWritableVariant* aTarget) const;

  bool IsEmpty() const { return mCount == 0; }
  template <class T>
  T* Elements() const {
    return static_cast<T*>(mData);
  }
};

// The utility library's variant helpers.
class nsVariantsUtils {
 public:
  // Nesting accepted by CloneVariant before it gives up (a variant that
  // holds itself, directly or through arrays, would otherwise never end).
  static constexpr int kMaxCloneDepth = 64;

  // A new writable variant with a copy of aSource's value: text, IDs and
  // arrays are copied; variants found inside (as array elements or as the
  // interface held) are cloned in turn; other objects (property bags,
  // services) are shared. NS_ERROR_ILLEGAL_VALUE beyond kMaxCloneDepth.
  static nsresult CloneVariant(nsIVariant* aSource, nsIWritableVariant** aCopy);
  static nsresult CloneVariant(nsIVariant* aSource, nsIVariant** aCopy);
};

inline nsresult CloneVariant(nsIVariant* aSource, nsIWritableVariant** aCopy) {
  return nsVariantsUtils::CloneVariant(aSource, aCopy);
}
inline nsresult CloneVariant(nsIVariant* aSource, nsIVariant** aCopy) {
  return nsVariantsUtils::CloneVariant(aSource, aCopy);
}

#endif

/*
 * Boxes single values (numbers, booleans, characters, IDs, raw pointers, object references) in
 * reference-counted objects, so that they can travel where only an nsISupports pointer fits. Each
 * box here answers a type constant, gives and takes its value, and renders itself as text in
 * memory the caller owns. The scalar boxes come from one template, while the ID and the two
 * pointer boxes are written out because their ownership differs. Values are guarded per object, by
 * a mutex or an atomic, so a box may be shared between threads. The registrations at the end tie
 * each class to its class ID and contract ID.
 */
#include "nsSupportsPrimitives.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "vemto/AnswerValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/LockedField.h"
#include "vemto/ModuleFactories.h"

namespace {

// Gives the caller a heap copy of the text. A null copy is read as running out of memory, so a box
// with nothing to show must still pass some text.
nsresult CopyText(const nsACString& aText, char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = NS_strndup(aText.get(), aText.Length());
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// An ID that may be unset, under a lock of its own, handed out as a copy
// the caller frees (null while unset).
class OptionalID {
 public:
  void Set(const nsID* aID) {
    std::lock_guard<std::mutex> guard(mLock);
    // mIsSet, not the value of mID, tells whether an ID is present; a null aID unsets it and
    // clears the previous one.
    mIsSet = aID != nullptr;
    mID = aID ? *aID : nsID{};
  }
  nsresult CopyTo(nsID** aResult) const {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    // Held over the test, the allocation and the copy, so a concurrent Set cannot change the ID
    // halfway through.
    std::lock_guard<std::mutex> guard(mLock);
    *aResult = nullptr;
    // Unset is a success with a null result; only the status tells it from the failed allocation
    // below, which leaves null as well.
    if (!mIsSet) return NS_OK;
    *aResult = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
    if (!*aResult) return NS_ERROR_OUT_OF_MEMORY;
    **aResult = mID;
    return NS_OK;
  }
  // The ID's text, or "null" while unset; null when out of memory.
  char* ToString() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mIsSet ? mID.ToString() : NS_strdup("null");
  }

 private:
  mutable std::mutex mLock;
  bool mIsSet = false;
  nsID mID{};
};

// ---- numbers, booleans and characters: one template ----------------------------

template <class Iface, class T, uint16_t kType>
class nsSupportsValue final : public Iface {
  // Iface is the typed interface, T the value it carries and kType the constant GetType answers,
  // so another scalar box needs only an alias and a registration. The reference counting is
  // defined inline here, where the other boxes use NS_IMPL_ISUPPORTS.
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(nsSupportsValue, Iface, nsISupportsPrimitive)

  NS_IMETHOD GetType(uint16_t* aType) override {
    if (!aType) return NS_ERROR_NULL_POINTER;
    *aType = kType;
    return NS_OK;
  }
  NS_IMETHOD GetData(T* aData) override {
    if (!aData) return NS_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> guard(mLock);
    *aData = mData;
    return NS_OK;
  }
  NS_IMETHOD SetData(T aData) override {
    std::lock_guard<std::mutex> guard(mLock);
    mData = aData;
    return NS_OK;
  }
  NS_IMETHOD ToString(char** aResult) override {
    T value;
    // Always fills `value`, as the pointer is not null. GetData takes and releases mLock itself,
    // so ToString must not hold it here: std::mutex is not recursive and would deadlock. The
    // formatting then works on a private copy.
    GetData(&value);
    nsAutoCString text;
    // T picks the branch at compile time. bool and char are tested before the integer fallback,
    // which would take them too: a char 'A' gives "A", while a uint8_t of 65 is not a char and
    // gives "65".
    if constexpr (std::is_same_v<T, bool>) {
      text.Assign(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, char>) {
      text.Assign(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      text.AppendFloat(value);
    } else {
      text.AppendInt(value);
    }
    return CopyText(text, aResult);
  }

 private:
  // Private, so that a box ends through Release and cannot be deleted or put on the stack by other
  // code.
  ~nsSupportsValue() = default;
  std::mutex mLock;
  // Value-initialised: a box read before its first SetData gives false or zero.
  T mData{};
};

using P = nsISupportsPrimitive;
using nsSupportsPRBool = nsSupportsValue<nsISupportsPRBool, bool, P::TYPE_PRBOOL>;
using nsSupportsPRUint8 = nsSupportsValue<nsISupportsPRUint8, uint8_t, P::TYPE_PRUINT8>;
using nsSupportsPRUint16 = nsSupportsValue<nsISupportsPRUint16, uint16_t, P::TYPE_PRUINT16>;
using nsSupportsPRUint32 = nsSupportsValue<nsISupportsPRUint32, uint32_t, P::TYPE_PRUINT32>;
using nsSupportsPRUint64 = nsSupportsValue<nsISupportsPRUint64, uint64_t, P::TYPE_PRUINT64>;
using nsSupportsPRTime = nsSupportsValue<nsISupportsPRTime, int64_t, P::TYPE_PRTIME>;
using nsSupportsChar = nsSupportsValue<nsISupportsChar, char, P::TYPE_CHAR>;
using nsSupportsPRInt16 = nsSupportsValue<nsISupportsPRInt16, int16_t, P::TYPE_PRINT16>;
using nsSupportsPRInt32 = nsSupportsValue<nsISupportsPRInt32, int32_t, P::TYPE_PRINT32>;
using nsSupportsPRInt64 = nsSupportsValue<nsISupportsPRInt64, int64_t, P::TYPE_PRINT64>;
using nsSupportsFloat = nsSupportsValue<nsISupportsFloat, float, P::TYPE_FLOAT>;
using nsSupportsDouble = nsSupportsValue<nsISupportsDouble, double, P::TYPE_DOUBLE>;

// ---- ID, void pointer and interface pointer -------------------------------------

class nsSupportsID final : public nsISupportsID {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSID

 private:
  ~nsSupportsID() = default;
  OptionalID mData;
};

NS_IMPL_ISUPPORTS(nsSupportsID, nsISupportsID, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsID::GetType(uint16_t* aType) { return vemto::AnswerValue(aType, TYPE_ID); }

NS_IMETHODIMP nsSupportsID::GetData(nsID** aData) { return mData.CopyTo(aData); }

NS_IMETHODIMP nsSupportsID::SetData(const nsID* aData) {
  // Null is accepted here and unsets the ID.
  mData.Set(aData);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsID::ToString(char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mData.ToString();
  // An unset ID yields the text "null", so a null pointer here can only mean that memory ran out.
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

class nsSupportsVoid final : public nsISupportsVoid {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSVOID

 private:
  ~nsSupportsVoid() = default;
  // The bare address is kept: the box does not own, read or free what it points to, so whoever set
  // it must keep it alive. One pointer needs no mutex, as the atomic makes each load and store
  // whole.
  std::atomic<void*> mData{nullptr};
};

NS_IMPL_ISUPPORTS(nsSupportsVoid, nsISupportsVoid, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsVoid::GetType(uint16_t* aType) {
  return vemto::AnswerValue(aType, TYPE_VOID);
}

NS_IMETHODIMP nsSupportsVoid::GetData(void** aData) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  *aData = mData.load();
  return NS_OK;
}

NS_IMETHODIMP nsSupportsVoid::SetData(void* aData) {
  mData.store(aData);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsVoid::ToString(char** aResult) {
  // The same text whatever is stored, null included.
  return CopyText("[raw data]"_ns, aResult);
}

class nsSupportsInterfacePointer final : public nsISupportsInterfacePointer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSINTERFACEPOINTER

 private:
  ~nsSupportsInterfacePointer() = default;
  std::mutex mLock;  // over mData
  nsCOMPtr<nsISupports> mData;
  // Has a lock of its own and is set separately from mData. Nothing compares the two, so a reader
  // that needs a matching pair must rely on the setters to keep them in step.
  OptionalID mIID;
};

NS_IMPL_ISUPPORTS(nsSupportsInterfacePointer, nsISupportsInterfacePointer, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsInterfacePointer::GetType(uint16_t* aType) {
  return vemto::AnswerValue(aType, TYPE_INTERFACE_POINTER);
}

NS_IMETHODIMP nsSupportsInterfacePointer::GetData(nsISupports** aData) {
  return vemto::GetLocked(mLock, mData, aData);
}

NS_IMETHODIMP nsSupportsInterfacePointer::SetData(nsISupports* aData) {
  nsCOMPtr<nsISupports> data = aData;  // holds the old one after the swap, past the lock
  // Declared after `data`, so it is destroyed first. Releasing the old object may run its
  // destructor, and one that called back into this box would deadlock if mLock were still held.
  std::lock_guard<std::mutex> guard(mLock);
  mData.swap(data);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::GetDataIID(nsID** aIID) { return mIID.CopyTo(aIID); }

NS_IMETHODIMP nsSupportsInterfacePointer::SetDataIID(const nsID* aIID) {
  mIID.Set(aIID);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::ToString(char** aResult) {
  return CopyText("[interface pointer]"_ns, aResult);
}

// ---- registration ------------------------------------------------------------------

#define VEMTO_BOX(_class, _ID)                          \
  const nsCID k##_class##CID = NS_SUPPORTS_##_ID##_CID; \
  VEMTO_BUILTIN_CLASS(k##_class##CID, NS_SUPPORTS_##_ID##_CONTRACTID, vemto::MakeEachTime<_class>)

// The first argument is pasted into the name of the class ID constant, so it must be a plain
// identifier; this is why the template instances go by aliases. The second must match the spelling
// in the NS_SUPPORTS_..._CID and _CONTRACTID macros.
VEMTO_BOX(nsSupportsCString, CSTRING);
VEMTO_BOX(nsSupportsString, STRING);
VEMTO_BOX(nsSupportsID, ID);
VEMTO_BOX(nsSupportsPRBool, PRBOOL);
VEMTO_BOX(nsSupportsPRUint8, PRUINT8);
VEMTO_BOX(nsSupportsPRUint16, PRUINT16);
VEMTO_BOX(nsSupportsPRUint32, PRUINT32);
VEMTO_BOX(nsSupportsPRUint64, PRUINT64);
// Stores an int64_t just as nsSupportsPRInt64 does and prints as a plain integer; only the
// interface and the type constant differ.
VEMTO_BOX(nsSupportsPRTime, PRTIME);
VEMTO_BOX(nsSupportsChar, CHAR);
VEMTO_BOX(nsSupportsPRInt16, PRINT16);
VEMTO_BOX(nsSupportsPRInt32, PRINT32);
VEMTO_BOX(nsSupportsPRInt64, PRINT64);
VEMTO_BOX(nsSupportsFloat, FLOAT);
VEMTO_BOX(nsSupportsDouble, DOUBLE);
VEMTO_BOX(nsSupportsVoid, VOID);
VEMTO_BOX(nsSupportsInterfacePointer, INTERFACE_POINTER);

#undef VEMTO_BOX

}  // namespace

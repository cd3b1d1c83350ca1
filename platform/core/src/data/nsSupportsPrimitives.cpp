#include "nsSupportsPrimitives.h"

#include <atomic>
#include <type_traits>

#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace {

nsresult CopyText(const nsACString& aText, char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = NS_strndup(aText.get(), aText.Length());
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// ---- numbers, booleans and characters: one template ----------------------------

template <class Iface, class T, uint16_t kType>
class nsSupportsValue final : public Iface {
 public:
  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aResult) override {
    return vemto::detail::QueryInterfaceImpl<nsSupportsValue, Iface, nsISupportsPrimitive>(
        this, aIID, aResult);
  }
  NS_IMETHOD_(MozExternalRefCountType) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(MozExternalRefCountType) Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt.stabilizeForDeletion();
      delete this;
    }
    return count;
  }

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
    GetData(&value);
    nsAutoCString text;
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
  ~nsSupportsValue() = default;
  ThreadSafeAutoRefCnt mRefCnt;
  std::mutex mLock;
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
  std::mutex mLock;
  bool mHasData = false;
  nsID mData{};
};

NS_IMPL_ISUPPORTS(nsSupportsID, nsISupportsID, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsID::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_ID;
  return NS_OK;
}

NS_IMETHODIMP nsSupportsID::GetData(nsID** aData) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  *aData = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  if (!mHasData) return NS_OK;
  *aData = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  if (!*aData) return NS_ERROR_OUT_OF_MEMORY;
  **aData = mData;
  return NS_OK;
}

NS_IMETHODIMP nsSupportsID::SetData(const nsID* aData) {
  std::lock_guard<std::mutex> guard(mLock);
  mHasData = aData != nullptr;
  mData = aData ? *aData : nsID{};
  return NS_OK;
}

NS_IMETHODIMP nsSupportsID::ToString(char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = mHasData ? mData.ToString() : NS_strdup("null");
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

class nsSupportsVoid final : public nsISupportsVoid {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSVOID

 private:
  ~nsSupportsVoid() = default;
  std::atomic<void*> mData{nullptr};
};

NS_IMPL_ISUPPORTS(nsSupportsVoid, nsISupportsVoid, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsVoid::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_VOID;
  return NS_OK;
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
  return CopyText("[raw data]"_ns, aResult);
}

class nsSupportsInterfacePointer final : public nsISupportsInterfacePointer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSINTERFACEPOINTER

 private:
  ~nsSupportsInterfacePointer() = default;
  std::mutex mLock;
  nsCOMPtr<nsISupports> mData;
  bool mHasIID = false;
  nsID mIID{};
};

NS_IMPL_ISUPPORTS(nsSupportsInterfacePointer, nsISupportsInterfacePointer, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsInterfacePointer::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_INTERFACE_POINTER;
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::GetData(nsISupports** aData) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  nsCOMPtr<nsISupports> data = mData;
  data.forget(aData);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::SetData(nsISupports* aData) {
  nsCOMPtr<nsISupports> data = aData;  // holds the old one after the swap, past the lock
  std::lock_guard<std::mutex> guard(mLock);
  mData.swap(data);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::GetDataIID(nsID** aIID) {
  if (!aIID) return NS_ERROR_NULL_POINTER;
  *aIID = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  if (!mHasIID) return NS_OK;
  *aIID = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  if (!*aIID) return NS_ERROR_OUT_OF_MEMORY;
  **aIID = mIID;
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::SetDataIID(const nsID* aIID) {
  std::lock_guard<std::mutex> guard(mLock);
  mHasIID = aIID != nullptr;
  mIID = aIID ? *aIID : nsID{};
  return NS_OK;
}

NS_IMETHODIMP nsSupportsInterfacePointer::ToString(char** aResult) {
  return CopyText("[interface pointer]"_ns, aResult);
}

// ---- registration ------------------------------------------------------------------

#define VEMTO_BOX(_class, _name, ...)                                            \
  const nsCID k##_class##CID = __VA_ARGS__;                                      \
  VEMTO_BUILTIN_CLASS(k##_class##CID, "@mozilla.org/supports-" _name ";1",       \
                      vemto::MakeEachTime<_class>)

VEMTO_BOX(nsSupportsCString, "cstring", NS_SUPPORTS_CSTRING_CID);
VEMTO_BOX(nsSupportsString, "string", NS_SUPPORTS_STRING_CID);
VEMTO_BOX(nsSupportsID, "id",
          {0xeb6262d6, 0x6974, 0x4b34, {0xbe, 0xfa, 0x5d, 0x47, 0xe0, 0xde, 0xcc, 0x1a}});
VEMTO_BOX(nsSupportsPRBool, "PRBool",
          {0x1586a733, 0xf711, 0x4df6, {0x95, 0x86, 0x6b, 0x4b, 0xbe, 0x35, 0xe5, 0x85}});
VEMTO_BOX(nsSupportsPRUint8, "PRUint8",
          {0xda9f998c, 0x69ef, 0x489e, {0x8c, 0xa9, 0x42, 0x62, 0xa3, 0x7d, 0xf6, 0x67}});
VEMTO_BOX(nsSupportsPRUint16, "PRUint16",
          {0x7b598b38, 0x33cf, 0x4931, {0xa8, 0x71, 0xe3, 0x72, 0xb4, 0x0d, 0x6a, 0x3e}});
VEMTO_BOX(nsSupportsPRUint32, "PRUint32",
          {0xa4baeeda, 0xd1ba, 0x4627, {0x96, 0x61, 0x84, 0xa4, 0x04, 0x90, 0xb9, 0x79}});
VEMTO_BOX(nsSupportsPRUint64, "PRUint64",
          {0xfaced50c, 0x8456, 0x44bb, {0x91, 0x84, 0x03, 0x00, 0x74, 0x4e, 0x36, 0xfb}});
VEMTO_BOX(nsSupportsPRTime, "PRTime",
          {0x70be7034, 0xe648, 0x43e6, {0x8d, 0xf9, 0xfa, 0xa4, 0xde, 0xfe, 0x48, 0x1a}});
VEMTO_BOX(nsSupportsChar, "char",
          {0xb7c5aa11, 0x573a, 0x4af0, {0x94, 0xde, 0x51, 0xd1, 0x2e, 0xb1, 0x3a, 0x7a}});
VEMTO_BOX(nsSupportsPRInt16, "PRInt16",
          {0xa598fc58, 0x313b, 0x4600, {0xab, 0x0a, 0x5d, 0xb5, 0x1f, 0x56, 0x58, 0xaf}});
VEMTO_BOX(nsSupportsPRInt32, "PRInt32",
          {0xd3ee72a0, 0x91b6, 0x4c9d, {0xbd, 0x3d, 0x11, 0x0c, 0xeb, 0x54, 0xe5, 0x61}});
VEMTO_BOX(nsSupportsPRInt64, "PRInt64",
          {0x90158ef6, 0x06a7, 0x4ca0, {0x90, 0x7a, 0x76, 0xf0, 0x57, 0x3b, 0xfc, 0x2a}});
VEMTO_BOX(nsSupportsFloat, "float",
          {0x76a95648, 0x088b, 0x4e13, {0x93, 0xbb, 0x8b, 0xbf, 0x0b, 0x16, 0xc5, 0x96}});
VEMTO_BOX(nsSupportsDouble, "double",
          {0xbbdffe9a, 0xd6e0, 0x49e8, {0xbe, 0x9d, 0xda, 0x0a, 0x6f, 0xb7, 0xaf, 0xda}});
VEMTO_BOX(nsSupportsVoid, "void",
          {0xd869f3fa, 0x2d63, 0x448f, {0x8d, 0x9b, 0x9a, 0xef, 0xbc, 0x8c, 0xf6, 0x62}});
VEMTO_BOX(nsSupportsInterfacePointer, "interface-pointer",
          {0x86aabc48, 0x500c, 0x4876, {0x88, 0x6b, 0x6e, 0xb0, 0xbd, 0x28, 0x8e, 0xf3}});

#undef VEMTO_BOX

}  // namespace

// ---- 8-bit and 16-bit strings --------------------------------------------------------

NS_IMPL_ISUPPORTS(nsSupportsCString, nsISupportsCString, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsCString::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_CSTRING;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCString::GetData(nsACString& aData) {
  std::lock_guard<std::mutex> guard(mLock);
  aData.Assign(mData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCString::SetData(const nsACString& aData) {
  std::lock_guard<std::mutex> guard(mLock);
  mData.Assign(aData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCString::ToString(char** aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  return CopyText(mData, aResult);
}

NS_IMPL_ISUPPORTS(nsSupportsString, nsISupportsString, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsString::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_STRING;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsString::GetData(nsAString& aData) {
  std::lock_guard<std::mutex> guard(mLock);
  aData.Assign(mData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsString::SetData(const nsAString& aData) {
  std::lock_guard<std::mutex> guard(mLock);
  mData.Assign(aData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsString::ToString(char16_t** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = ToNewUnicode(mData);
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

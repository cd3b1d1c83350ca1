// The variant object: a locked Value and the nsIWritableVariant methods.
#include "nsVariant.h"

#include <cstring>
#include <type_traits>

#include "data/VariantValue.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

using vemto::variant::Number;
using vemto::variant::Value;
using DT = nsIDataType;

namespace {

// Holds one typed value behind a mutex and hands it out converted to the type the caller asks for.
// Setters fill a local Value with no lock held and pass it to Store, which checks mWritable and
// swaps it in, so the old content is freed by the setter's local after the lock is gone. Getters
// lock, then either copy what they need or let the vemto::variant conversions write the result.
// The lock is not recursive, so a method that calls another locking method must not hold it. Once
// SetWritable(false) has run, Store refuses later changes.
const nsCID kVariantCID = NS_VEMTO_VARIANT_CID;
VEMTO_BUILTIN_CLASS(kVariantCID, NS_VEMTO_VARIANT_CONTRACTID, vemto::MakeEachTime<nsVariant>);
VEMTO_BUILTIN_CLASS(kVariantCID, NS_VARIANT_CONTRACTID, vemto::MakeEachTime<nsVariant>);

}  // namespace

NS_IMPL_ISUPPORTS(nsVariant, nsIWritableVariant, nsIVariant)

nsVariant::nsVariant() : mValue(std::make_unique<Value>()) {}
// Defaulted here and not in the class, because the owning pointer needs the complete Value type to
// delete it.
nsVariant::~nsVariant() = default;

// Swaps instead of copying, so the lock is held briefly. On success aValue leaves with the old
// content, on failure it keeps the new one, and either way the caller's local destroys it after
// the lock is released. That matters because releasing a held object can run foreign code, which
// may call back into this variant and would deadlock on mLock.
nsresult nsVariant::Store(Value& aValue) {
  std::lock_guard<std::mutex> guard(mLock);
  // Tested under the same lock as the swap, so a SetWritable(false) on another thread cannot slip
  // in between.
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  mValue->Swap(aValue);
  return NS_OK;
}

namespace {

// The member of a value that holds text of the character type.
template <class Char>
auto& TextOf(Value& aValue) {
  // The branch has to be settled at compile time: the two returns have different types, which the
  // deduced return type would not accept in a plain if.
  if constexpr (std::is_same_v<Char, char>)
    return aValue.narrow;
  else
    return aValue.wide;
}

}  // namespace

template <class Text>
nsresult nsVariant::StoreText(uint16_t aType, const Text& aText) {
  Value v;
  v.type = aType;
  TextOf<typename Text::char_type>(v).Assign(aText);
  return Store(v);
}

// A null pointer is kept as a void string, which sets it apart from an empty one. aLength is
// ignored in that case.
template <class Char>
nsresult nsVariant::StoreText(uint16_t aType, const Char* aChars, uint32_t aLength) {
  Value v;
  v.type = aType;
  if (aChars)
    TextOf<Char>(v).Assign(aChars, aLength);
  else
    TextOf<Char>(v).SetIsVoid(true);
  return Store(v);
}

// ---- reading --------------------------------------------------------------

NS_IMETHODIMP nsVariant::GetDataType(uint16_t* aDataType) {
  if (!aDataType) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aDataType = mValue->type;
  return NS_OK;
}

// Reads in two steps: ToNumber copies the value into n under the lock, and the range check runs on
// that copy after the lock is released. An int32 of 300 read through GetAsInt8 gives
// NS_ERROR_LOSS_OF_SIGNIFICANT_DATA and leaves aResult untouched, while a double of 3.7 read
// through GetAsInt32 stores 3 and returns NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA.
#define VEMTO_VARIANT_NUMBER_GETTER(_name, _type, _convert) \
  NS_IMETHODIMP nsVariant::GetAs##_name(_type* aResult) {   \
    if (!aResult) return NS_ERROR_NULL_POINTER;             \
    Number n;                                               \
    {                                                       \
      std::lock_guard<std::mutex> guard(mLock);             \
      nsresult rv = vemto::variant::ToNumber(*mValue, n);   \
      if (NS_FAILED(rv)) return rv;                         \
    }                                                       \
    return vemto::variant::_convert(n, aResult);            \
  }

VEMTO_VARIANT_NUMBER_GETTER(Int8, int8_t, NumberToInt8)
VEMTO_VARIANT_NUMBER_GETTER(Int16, int16_t, NumberToInt16)
VEMTO_VARIANT_NUMBER_GETTER(Int32, int32_t, NumberToInt32)
VEMTO_VARIANT_NUMBER_GETTER(Int64, int64_t, NumberToInt64)
VEMTO_VARIANT_NUMBER_GETTER(Uint8, uint8_t, NumberToUint8)
VEMTO_VARIANT_NUMBER_GETTER(Uint16, uint16_t, NumberToUint16)
VEMTO_VARIANT_NUMBER_GETTER(Uint32, uint32_t, NumberToUint32)
VEMTO_VARIANT_NUMBER_GETTER(Uint64, uint64_t, NumberToUint64)
VEMTO_VARIANT_NUMBER_GETTER(Float, float, NumberToFloat)
VEMTO_VARIANT_NUMBER_GETTER(Double, double, NumberToDouble)
VEMTO_VARIANT_NUMBER_GETTER(Bool, bool, NumberToBool)

#undef VEMTO_VARIANT_NUMBER_GETTER

NS_IMETHODIMP nsVariant::GetAsChar(char* aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  return vemto::variant::ToChar(*mValue, aResult);
}

NS_IMETHODIMP nsVariant::GetAsWChar(char16_t* aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  return vemto::variant::ToWChar(*mValue, aResult);
}

NS_IMETHODIMP nsVariant::GetAsID(nsID* aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  return vemto::variant::ToID(*mValue, aResult);
}

NS_IMETHODIMP nsVariant::GetAsAString(nsAString& aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  return vemto::variant::ToUTF16(*mValue, aResult);
}

// Takes no lock of its own, since GetAsAString locks and a second lock on the same thread would
// deadlock.
NS_IMETHODIMP nsVariant::GetAsDOMString(nsAString& aResult) { return GetAsAString(aResult); }

NS_IMETHODIMP nsVariant::GetAsACString(nsACString& aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  return vemto::variant::ToUTF8(*mValue, aResult);
}

NS_IMETHODIMP nsVariant::GetAsAUTF8String(nsACString& aResult) { return GetAsACString(aResult); }

NS_IMETHODIMP nsVariant::GetAsString(char** aResult) {
  uint32_t size = 0;
  return GetAsStringWithSize(&size, aResult);
}

NS_IMETHODIMP nsVariant::GetAsWString(char16_t** aResult) {
  uint32_t size = 0;
  return GetAsWStringWithSize(&size, aResult);
}

// On success the caller owns the new buffer. If the conversion or the allocation fails, aResult is
// null and aSize is left as it was.
NS_IMETHODIMP nsVariant::GetAsStringWithSize(uint32_t* aSize, char** aResult) {
  if (!aSize || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsAutoCString text;
  nsresult rv = GetAsACString(text);
  if (NS_FAILED(rv)) return rv;
  // A void string still comes out as "" so that callers never meet a null
  // pointer after success.
  *aResult = NS_strndup(text.get(), text.Length());
  if (!*aResult) return NS_ERROR_OUT_OF_MEMORY;
  *aSize = text.Length();
  return NS_OK;
}

NS_IMETHODIMP nsVariant::GetAsWStringWithSize(uint32_t* aSize, char16_t** aResult) {
  if (!aSize || !aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsAutoString text;
  nsresult rv = GetAsAString(text);
  if (NS_FAILED(rv)) return rv;
  // The length is widened before the 1 for the terminator is added, so on a 64-bit build the byte
  // count is not computed in 32 bits. For "ab" that is 3 * 2 = 6 bytes, while aSize reports 2.
  auto* copy = static_cast<char16_t*>(NS_Alloc((size_t(text.Length()) + 1) * sizeof(char16_t)));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  std::memcpy(copy, text.get(), (size_t(text.Length()) + 1) * sizeof(char16_t));
  *aResult = copy;
  *aSize = text.Length();
  return NS_OK;
}

NS_IMETHODIMP nsVariant::GetAsISupports(nsISupports** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // Takes its own reference under the lock, then calls QueryInterface outside it, since the
  // object's code may call back into this variant. The reference also keeps the object alive if
  // another thread replaces the value meanwhile.
  nsCOMPtr<nsISupports> object;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mValue->type != DT::VTYPE_INTERFACE && mValue->type != DT::VTYPE_INTERFACE_IS)
      return NS_ERROR_CANNOT_CONVERT_DATA;
    object = mValue->object;
  }
  if (!object) return NS_OK;
  // The stored pointer may be of any interface; hand out the identity.
  if (NS_FAILED(object->QueryInterface(NS_GET_IID(nsISupports), reinterpret_cast<void**>(aResult))))
    object.forget(aResult);
  return NS_OK;
}

// Returns the pointer and its IID as a pair, both owned by the caller: the IID to free, the object
// to release. A stored null still yields NS_OK, with an IID and a null object.
NS_IMETHODIMP nsVariant::GetAsInterface(nsID** aIID, void** aResult) {
  if (!aIID || !aResult) return NS_ERROR_NULL_POINTER;
  *aIID = nullptr;
  *aResult = nullptr;
  nsCOMPtr<nsISupports> object;
  nsID iid;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mValue->type != DT::VTYPE_INTERFACE && mValue->type != DT::VTYPE_INTERFACE_IS)
      return NS_ERROR_CANNOT_CONVERT_DATA;
    object = mValue->object;
    iid = mValue->iid;
  }
  auto* iidCopy = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  if (!iidCopy) return NS_ERROR_OUT_OF_MEMORY;
  *iidCopy = iid;
  *aIID = iidCopy;
  // Stored exactly as given for that IID, so the pointer is already of that type.
  object.forget(reinterpret_cast<nsISupports**>(aResult));
  return NS_OK;
}

// Gives the caller a deep copy: strings and IDs are duplicated and interfaces get a reference
// each. If the copy fails, the outputs are left alone.
NS_IMETHODIMP nsVariant::GetAsArray(uint16_t* aType, nsID* aIID, uint32_t* aCount, void** aPtr) {
  if (!aType || !aIID || !aCount || !aPtr) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  // Reported as element type VTYPE_EMPTY with a count of 0; SetFromVariant recognises that element
  // type as an empty array.
  if (mValue->type == DT::VTYPE_EMPTY_ARRAY) {
    *aType = DT::VTYPE_EMPTY;
    *aIID = NS_GET_IID(nsISupports);
    *aCount = 0;
    *aPtr = nullptr;
    return NS_OK;
  }
  if (mValue->type != DT::VTYPE_ARRAY) return NS_ERROR_CANNOT_CONVERT_DATA;
  void* copy = nullptr;
  // Copied while locked, because a Store on another thread would lead to arrayData being freed. A
  // typed array with no elements gives a null copy and still succeeds.
  nsresult rv =
      vemto::variant::CopyArray(mValue->arrayType, mValue->arrayCount, mValue->arrayData, &copy);
  if (NS_FAILED(rv)) return rv;
  *aType = mValue->arrayType;
  *aIID = mValue->iid;
  *aCount = mValue->arrayCount;
  *aPtr = copy;
  return NS_OK;
}

// ---- writing --------------------------------------------------------------

NS_IMETHODIMP nsVariant::GetWritable(bool* aWritable) {
  if (!aWritable) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aWritable = mWritable;
  return NS_OK;
}

NS_IMETHODIMP nsVariant::SetWritable(bool aWritable) {
  std::lock_guard<std::mutex> guard(mLock);
  // Read-only is for good: others may already rely on the value not changing.
  if (!mWritable && aWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  mWritable = aWritable;
  return NS_OK;
}

// The tag and the union field must belong together, because VisitNumeric and the conversions
// choose the field to read from the tag alone. Bool, Char and WChar share this macro though
// VisitNumeric skips them; ToNumber handles those three itself.
#define VEMTO_VARIANT_NUMBER_SETTER(_name, _type, _tag, _field) \
  NS_IMETHODIMP nsVariant::SetAs##_name(_type aValue) {         \
    Value v;                                                    \
    v.type = DT::_tag;                                          \
    v.u._field = aValue;                                        \
    return Store(v);                                            \
  }

VEMTO_VARIANT_NUMBER_SETTER(Int8, int8_t, VTYPE_INT8, i8)
VEMTO_VARIANT_NUMBER_SETTER(Int16, int16_t, VTYPE_INT16, i16)
VEMTO_VARIANT_NUMBER_SETTER(Int32, int32_t, VTYPE_INT32, i32)
VEMTO_VARIANT_NUMBER_SETTER(Int64, int64_t, VTYPE_INT64, i64)
VEMTO_VARIANT_NUMBER_SETTER(Uint8, uint8_t, VTYPE_UINT8, u8)
VEMTO_VARIANT_NUMBER_SETTER(Uint16, uint16_t, VTYPE_UINT16, u16)
VEMTO_VARIANT_NUMBER_SETTER(Uint32, uint32_t, VTYPE_UINT32, u32)
VEMTO_VARIANT_NUMBER_SETTER(Uint64, uint64_t, VTYPE_UINT64, u64)
VEMTO_VARIANT_NUMBER_SETTER(Float, float, VTYPE_FLOAT, f)
VEMTO_VARIANT_NUMBER_SETTER(Double, double, VTYPE_DOUBLE, d)
VEMTO_VARIANT_NUMBER_SETTER(Bool, bool, VTYPE_BOOL, b)
VEMTO_VARIANT_NUMBER_SETTER(Char, char, VTYPE_CHAR, c)
VEMTO_VARIANT_NUMBER_SETTER(WChar, char16_t, VTYPE_WCHAR, wc)

#undef VEMTO_VARIANT_NUMBER_SETTER

NS_IMETHODIMP nsVariant::SetAsID(const nsIID& aValue) {
  Value v;
  v.type = DT::VTYPE_ID;
  v.u.id = aValue;
  return Store(v);
}

NS_IMETHODIMP nsVariant::SetAsAString(const nsAString& aValue) {
  return StoreText(DT::VTYPE_ASTRING, aValue);
}

NS_IMETHODIMP nsVariant::SetAsDOMString(const nsAString& aValue) {
  return StoreText(DT::VTYPE_DOMSTRING, aValue);
}

NS_IMETHODIMP nsVariant::SetAsACString(const nsACString& aValue) {
  return StoreText(DT::VTYPE_CSTRING, aValue);
}

NS_IMETHODIMP nsVariant::SetAsAUTF8String(const nsACString& aValue) {
  return StoreText(DT::VTYPE_UTF8STRING, aValue);
}

NS_IMETHODIMP nsVariant::SetAsString(const char* aValue) {
  return StoreText(DT::VTYPE_CHAR_STR, aValue, nsCString::npos);
}

NS_IMETHODIMP nsVariant::SetAsWString(const char16_t* aValue) {
  return StoreText(DT::VTYPE_WCHAR_STR, aValue, nsString::npos);
}

// Null is accepted only with size 0, and is then stored as a void string rather than an empty one.
NS_IMETHODIMP nsVariant::SetAsStringWithSize(uint32_t aSize, const char* aStr) {
  if (!aStr && aSize) return NS_ERROR_NULL_POINTER;
  return StoreText(DT::VTYPE_STRING_SIZE_IS, aStr, aSize);
}

NS_IMETHODIMP nsVariant::SetAsWStringWithSize(uint32_t aSize, const char16_t* aStr) {
  if (!aStr && aSize) return NS_ERROR_NULL_POINTER;
  return StoreText(DT::VTYPE_WSTRING_SIZE_IS, aStr, aSize);
}

NS_IMETHODIMP nsVariant::SetAsISupports(nsISupports* aValue) {
  Value v;
  v.type = DT::VTYPE_INTERFACE;
  v.object = aValue;
  v.iid = NS_GET_IID(nsISupports);
  return Store(v);
}

NS_IMETHODIMP nsVariant::SetAsInterface(const nsIID& aIID, void* aIface) {
  Value v;
  v.type = DT::VTYPE_INTERFACE_IS;
  // Every interface pointer starts with nsISupports' methods, so it is kept
  // as it is and handed back unchanged by GetAsInterface.
  v.object = static_cast<nsISupports*>(aIface);
  v.iid = aIID;
  return Store(v);
}

NS_IMETHODIMP nsVariant::SetAsArray(uint16_t aType, const nsID* aIID, uint32_t aCount, void* aPtr) {
  if (vemto::variant::ArrayElementSize(aType) == 0) return NS_ERROR_INVALID_ARG;
  Value v;
  v.type = DT::VTYPE_ARRAY;
  v.iid = aIID ? *aIID : NS_GET_IID(nsISupports);
  nsresult rv = vemto::variant::CopyArray(aType, aCount, aPtr, &v.arrayData);
  if (NS_FAILED(rv)) return rv;
  // The destructor frees by these two fields, so they must describe the buffer exactly; a wrong
  // count would leak elements or read past the end.
  v.arrayType = aType;
  v.arrayCount = aCount;
  return Store(v);
}

NS_IMETHODIMP nsVariant::SetAsVoid() {
  Value v;
  v.type = DT::VTYPE_VOID;
  return Store(v);
}

NS_IMETHODIMP nsVariant::SetAsEmptyArray() {
  Value v;
  v.type = DT::VTYPE_EMPTY_ARRAY;
  return Store(v);
}

NS_IMETHODIMP nsVariant::SetAsEmpty() {
  Value v;
  v.type = DT::VTYPE_EMPTY;
  return Store(v);
}

// Builds a full copy in v before touching this object, so a source that fails part-way leaves the
// current value in place.
NS_IMETHODIMP nsVariant::SetFromVariant(nsIVariant* aValue) {
  if (!aValue) return NS_ERROR_NULL_POINTER;
  // Copying onto itself changes nothing, yet a read-only variant still answers with the error
  // Store would give.
  if (SameCOMIdentity(aValue, static_cast<nsIVariant*>(this))) {
    std::lock_guard<std::mutex> guard(mLock);
    return mWritable ? NS_OK : NS_ERROR_OBJECT_IS_IMMUTABLE;
  }
  uint16_t type = DT::VTYPE_EMPTY;
  nsresult rv = aValue->GetDataType(&type);
  if (NS_FAILED(rv)) return rv;

  // Read through the interface, so any implementation can be copied.
  Value v;
  v.type = type;
  switch (type) {
    case DT::VTYPE_INT8:
      rv = aValue->GetAsInt8(&v.u.i8);
      break;
    case DT::VTYPE_INT16:
      rv = aValue->GetAsInt16(&v.u.i16);
      break;
    case DT::VTYPE_INT32:
      rv = aValue->GetAsInt32(&v.u.i32);
      break;
    case DT::VTYPE_INT64:
      rv = aValue->GetAsInt64(&v.u.i64);
      break;
    case DT::VTYPE_UINT8:
      rv = aValue->GetAsUint8(&v.u.u8);
      break;
    case DT::VTYPE_UINT16:
      rv = aValue->GetAsUint16(&v.u.u16);
      break;
    case DT::VTYPE_UINT32:
      rv = aValue->GetAsUint32(&v.u.u32);
      break;
    case DT::VTYPE_UINT64:
      rv = aValue->GetAsUint64(&v.u.u64);
      break;
    case DT::VTYPE_FLOAT:
      rv = aValue->GetAsFloat(&v.u.f);
      break;
    case DT::VTYPE_DOUBLE:
      rv = aValue->GetAsDouble(&v.u.d);
      break;
    case DT::VTYPE_BOOL:
      rv = aValue->GetAsBool(&v.u.b);
      break;
    case DT::VTYPE_CHAR:
      rv = aValue->GetAsChar(&v.u.c);
      break;
    case DT::VTYPE_WCHAR:
      rv = aValue->GetAsWChar(&v.u.wc);
      break;
    case DT::VTYPE_ID:
      rv = aValue->GetAsID(&v.u.id);
      break;
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_STRING_SIZE_IS:
    case DT::VTYPE_CSTRING:
      rv = aValue->GetAsACString(v.narrow);
      break;
    case DT::VTYPE_UTF8STRING:
      rv = aValue->GetAsAUTF8String(v.narrow);
      break;
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_WSTRING_SIZE_IS:
    case DT::VTYPE_ASTRING:
      rv = aValue->GetAsAString(v.wide);
      break;
    case DT::VTYPE_DOMSTRING:
      rv = aValue->GetAsDOMString(v.wide);
      break;
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
      nsID* iid = nullptr;
      void* object = nullptr;
      rv = aValue->GetAsInterface(&iid, &object);
      if (NS_SUCCEEDED(rv)) {
        v.iid = iid ? *iid : NS_GET_IID(nsISupports);
        // Adopt the reference GetAsInterface handed out.
        v.object = already_AddRefed<nsISupports>(static_cast<nsISupports*>(object));
      }
      NS_Free(iid);
      break;
    }
    case DT::VTYPE_ARRAY:
      // The source's buffer is written straight into v, whose destructor frees it by arrayType and
      // arrayCount, so no second copy is made.
      rv = aValue->GetAsArray(&v.arrayType, &v.iid, &v.arrayCount, &v.arrayData);
      // Element type VTYPE_EMPTY means there are no elements. Stored as VTYPE_ARRAY it could not
      // be read back, because ArrayElementSize(VTYPE_EMPTY) is 0 and CopyArray would return
      // NS_ERROR_INVALID_ARG.
      if (NS_SUCCEEDED(rv) && v.arrayType == DT::VTYPE_EMPTY) v.type = DT::VTYPE_EMPTY_ARRAY;
      break;
    case DT::VTYPE_VOID:
    case DT::VTYPE_EMPTY:
    case DT::VTYPE_EMPTY_ARRAY:
      break;
    default:
      return NS_ERROR_CANNOT_CONVERT_DATA;
  }
  if (NS_FAILED(rv)) return rv;
  // On this path the object's own lock is first taken here, so the calls into aValue above run
  // without it.
  return Store(v);
}

// Array in-parameters: the caller's variant becomes a native array of the
// declared element type, and its count is written into the size parameter
// (shared sizes must agree).
#include <cmath>
#include <cstring>
#include <limits>

#include "Log4Sequence.h"
#include "nsIInterfaceInfo.h"
#include "nsReadableUtils.h"
#include "nsVariant.h"
#include "vemto/VariantUtils.h"
#include "webservices/nsHttpdWebservices.h"
#include "webservices/nsHttpdWebservicesConverters.h"

namespace {

// Bytes per element of a native array (the element tags share the
// variant's data-type numbers); 0 for element types arrays cannot carry here.
size_t ElementSize(uint8_t aTag) {
  // T_INTERFACE_IS gets 0 here on purpose: its elements have no declared interface to convert to.
  // The variant-array branch of prepare_in_array_param refuses a size of 0 before it allocates
  // anything.
  const bool carried = aTag <= nsXPTType::T_BOOL || aTag == nsXPTType::T_CHAR_STR ||
                       aTag == nsXPTType::T_WCHAR_STR || aTag == nsXPTType::T_INTERFACE;
  return carried ? vemto::variant::ArrayElementSize(aTag) : 0;
}

// Source codes whose elements the target takes bit for bit.
bool SameWidthClass(uint16_t aSource, uint8_t aTarget) {
  // Signedness is ignored because the bits are kept: an int16 of -1 handed to a T_U16 target
  // arrives as 65535, which is also what ToInteger would give. Taking the block over without a
  // copy therefore changes no value compared with the element loop.
  switch (aTarget) {
    case nsXPTType::T_I8:
    case nsXPTType::T_U8:
      return aSource == nsIDataType::VTYPE_INT8 || aSource == nsIDataType::VTYPE_UINT8;
    case nsXPTType::T_I16:
    case nsXPTType::T_U16:
      return aSource == nsIDataType::VTYPE_INT16 || aSource == nsIDataType::VTYPE_UINT16;
    case nsXPTType::T_I32:
    case nsXPTType::T_U32:
      return aSource == nsIDataType::VTYPE_INT32 || aSource == nsIDataType::VTYPE_UINT32;
    case nsXPTType::T_I64:
    case nsXPTType::T_U64:
      return aSource == nsIDataType::VTYPE_INT64 || aSource == nsIDataType::VTYPE_UINT64;
    default:
      return aSource == aTarget;  // float, double and bool: only themselves
  }
}

// One numeric element, read in the form that keeps its value.
struct Number {
  // The kind names the one member that holds the value. The other two must stay zero, since the
  // boolean case of ConvertNumber tests s and u together.
  enum Kind { Signed, Unsigned, Floating } kind;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
};

// Picks the member by the source's signedness, so a uint64 above the int64 maximum is not turned
// negative on the way. The index is not checked here and must lie below the source's count. A type
// code that is no number leaves aOut untouched and gives false.
bool ReadNumber(uint16_t aType, const void* aData, uint32_t aIndex, Number& aOut) {
  switch (aType) {
    case nsIDataType::VTYPE_INT8:
      aOut = {Number::Signed, static_cast<const int8_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_INT16:
      aOut = {Number::Signed, static_cast<const int16_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_INT32:
      aOut = {Number::Signed, static_cast<const int32_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_INT64:
      aOut = {Number::Signed, static_cast<const int64_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_UINT8:
      // The members are filled in declaration order, so the 0 goes to s and the value lands in u.
      aOut = {Number::Unsigned, 0, static_cast<const uint8_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_UINT16:
      aOut = {Number::Unsigned, 0, static_cast<const uint16_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_UINT32:
      aOut = {Number::Unsigned, 0, static_cast<const uint32_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_UINT64:
      aOut = {Number::Unsigned, 0, static_cast<const uint64_t*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_FLOAT:
      aOut = {Number::Floating, 0, 0, static_cast<const float*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_DOUBLE:
      aOut = {Number::Floating, 0, 0, static_cast<const double*>(aData)[aIndex]};
      return true;
    case nsIDataType::VTYPE_BOOL:
      aOut = {Number::Unsigned, 0, static_cast<const bool*>(aData)[aIndex] ? 1u : 0u};
      return true;
    default:
      return false;
  }
}

// Truncation toward zero into I, refused (instead of undefined) for NaN and
// values outside I's range.
template <class I>
bool TruncateInto(double aValue, I& aOut) {
  // Both limits are powers of two, so they are exact as doubles.
  constexpr double kUpper = std::numeric_limits<I>::is_signed
                                ? -double(std::numeric_limits<I>::min())
                                : 2.0 * (double(std::numeric_limits<I>::max() / 2) + 1.0);
  // For int32_t the accepted range runs from -2147483648 up to, but not including, 2147483648. For
  // uint32_t kUpper is 2 * (2147483647 + 1) = 4294967296. The upper limit is exclusive because the
  // maximum of a 64-bit type has no exact double and would round up to a value that no longer
  // fits.
  constexpr double kLower =
      std::numeric_limits<I>::is_signed ? double(std::numeric_limits<I>::min()) : 0.0;
  // Truncating before the test lets fractions at the edge through: -0.5 becomes -0.0 and is a
  // valid 0 for an unsigned target, while -1.0 is refused.
  double t = std::trunc(aValue);
  // Written as a negated "inside" test because each comparison with NaN is false; testing for
  // "outside" instead would let NaN reach the cast. Infinities fail one of the two limits.
  if (!(t >= kLower && t < kUpper)) return false;
  aOut = static_cast<I>(t);
  return true;
}

// The element as integer T: widened by the source's signedness, narrowed by
// keeping the low bits; a floating source goes through a 32-bit integer of
// T's signedness for targets of 32 bits or fewer.
template <class T>
bool ToInteger(const Number& aNumber, T& aOut) {
  switch (aNumber.kind) {
    case Number::Signed:
      // An int32 of -1 becomes the largest value of a uint64_t target, and 300 becomes 44 in an
      // int8_t, its low eight bits.
      aOut = static_cast<T>(aNumber.s);
      return true;
    case Number::Unsigned:
      aOut = static_cast<T>(aNumber.u);
      return true;
    case Number::Floating:
      break;
  }
  using Intermediate =
      std::conditional_t<(sizeof(T) > 4), T,
                         std::conditional_t<std::numeric_limits<T>::is_signed, int32_t, uint32_t>>;
  // Only the intermediate is range checked, not T itself: 300.7 for a uint8_t passes as 300 and is
  // then cut to 44, while -1.0 for the same target is refused because uint32_t cannot hold it.
  Intermediate wide{};
  if (!TruncateInto(aNumber.d, wide)) return false;
  aOut = static_cast<T>(wide);
  return true;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992.
double ToDouble(const Number& aNumber) {
  switch (aNumber.kind) {
    case Number::Signed:
      return double(aNumber.s);
    case Number::Unsigned:
      return double(aNumber.u);
    default:
      return aNumber.d;
  }
}

float ToFloat(const Number& aNumber) {
  double d = ToDouble(aNumber);
  // Beyond float's range the conversion is undefined; the IEEE answer is
  // the infinity of that sign.
  if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())) {
    return std::copysign(std::numeric_limits<float>::infinity(), float(d > 0 ? 1 : -1));
  }
  // NaN and infinities skip the branch above through isfinite and keep their meaning in this cast.
  // Integer sources always end here, as even the largest uint64 is far below float's maximum.
  return static_cast<float>(d);
}

// Writes one element in the target's own width, so aArray must be a block laid out for aTarget. It
// gives false for a floating value that TruncateInto refuses, or for a tag that is no number or
// boolean.
bool ConvertNumber(const Number& aNumber, uint8_t aTarget, void* aArray, uint32_t aIndex) {
  switch (aTarget) {
    case nsXPTType::T_I8:
      return ToInteger(aNumber, static_cast<int8_t*>(aArray)[aIndex]);
    case nsXPTType::T_I16:
      return ToInteger(aNumber, static_cast<int16_t*>(aArray)[aIndex]);
    case nsXPTType::T_I32:
      return ToInteger(aNumber, static_cast<int32_t*>(aArray)[aIndex]);
    case nsXPTType::T_I64:
      return ToInteger(aNumber, static_cast<int64_t*>(aArray)[aIndex]);
    case nsXPTType::T_U8:
      return ToInteger(aNumber, static_cast<uint8_t*>(aArray)[aIndex]);
    case nsXPTType::T_U16:
      return ToInteger(aNumber, static_cast<uint16_t*>(aArray)[aIndex]);
    case nsXPTType::T_U32:
      return ToInteger(aNumber, static_cast<uint32_t*>(aArray)[aIndex]);
    case nsXPTType::T_U64:
      return ToInteger(aNumber, static_cast<uint64_t*>(aArray)[aIndex]);
    case nsXPTType::T_FLOAT:
      static_cast<float*>(aArray)[aIndex] = ToFloat(aNumber);
      return true;
    case nsXPTType::T_DOUBLE:
      static_cast<double*>(aArray)[aIndex] = ToDouble(aNumber);
      return true;
    case nsXPTType::T_BOOL:
      // A floating value is compared with zero rather than truncated first, so 0.5 is true, and so
      // is NaN. For integers the unused member is zero, so the combined test sees just the one
      // that was set.
      static_cast<bool*>(aArray)[aIndex] =
          aNumber.kind == Number::Floating ? aNumber.d != 0.0 : (aNumber.s | aNumber.u) != 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Converts in stages: find the size parameter, settle the count, learn the element type, then pick
// a branch by the pair of source and target type. Both mParamInfo and mMethodIndex must already
// describe this array, as PrepareParams and DealMethod arrange. Blocks handed to the callee belong
// to the record, so a failure halfway through a loop needs no cleanup here, and aSlot receives its
// pointer only when the whole array has been converted.
nsresult nsHttpdWebservices::prepare_in_array_param(nsIHttpdWebservicesProvider* aProvider,
                                                    Infos* aInfos, nsXPTCVariant& aSlot,
                                                    nsIVariant* aValue) {
  // The size parameter was marked implicit by MarkImplicitParams, so the caller passes no argument
  // for it and this method is what fills its slot.
  const uint8_t n = aInfos->DependentIndex();
  NS_ENSURE_TRUE(n < aInfos->ParamCount(), NS_ERROR_INVALID_ARG);
  nsXPTCVariant& size = aInfos->mParams[n];
  const uint8_t sizeType = aInfos->Param(n).GetType();
  // Just the first array using this slot gives it a type; a later one finds the count already in
  // place and must not reset it. Other size types are refused because setCount writes and compares
  // val.u32.
  if (!aInfos->mFilled[n]) {
    size.Init(sizeType);
    if (sizeType != nsXPTType::T_U32) return NS_ERROR_FAILURE;
  }
  // The first array sets a shared size; every later one must agree.
  auto setCount = [&](uint32_t aCount) {
    // The flag, not a nonzero count, tells whether the size is settled, so an empty first array
    // also binds the later ones. With two arrays on one size, a first of 3 elements stores 3 and a
    // second of 2 makes this return false, which the callers turn into NS_ERROR_INVALID_ARG.
    if (!aInfos->mFilled[n]) {
      size.val.u32 = aCount;
      aInfos->mFilled[n] = 1;
      return true;
    }
    return size.val.u32 == aCount;
  };

  // An optional array that was left out arrives as a null aValue and is treated like an empty one:
  // null pointer, count 0.
  uint16_t dataType = nsIDataType::VTYPE_EMPTY_ARRAY;
  if (aValue) {
    nsresult rv = aValue->GetDataType(&dataType);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aSlot.val.p = nullptr;
  if (dataType == nsIDataType::VTYPE_EMPTY_ARRAY) {
    return setCount(0) ? NS_OK : NS_ERROR_INVALID_ARG;
  }

  nsXPTType elementType;
  // Dimension 1 asks for the type of the elements instead of the array's own. The result is
  // checked further down, where the type is needed, so an array variant with a count of 0 succeeds
  // without it.
  nsresult rv = aInfos->mInterfaceInfo->GetTypeForParam(aInfos->mMethodIndex, aInfos->mParamInfo, 1,
                                                        &elementType);
  const uint8_t target = elementType.TagPart();

  if (dataType == nsIDataType::VTYPE_CHAR_STR || dataType == nsIDataType::VTYPE_UTF8STRING ||
      dataType == nsIDataType::VTYPE_CSTRING) {
    // Bytes given as text: the string's own bytes, without a copy.
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(target == nsXPTType::T_U8 || target == nsXPTType::T_I8, NS_ERROR_INVALID_ARG);
    // The string belongs to the record because the slot will point into its buffer, which has to
    // outlive this method. It must not be changed after BeginWriting. The count is in bytes, so
    // the text "abc" sets the size to 3.
    nsCString* bytes = aInfos->NewCString();
    rv = aValue->GetAsACString(*bytes);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!setCount(bytes->Length())) return NS_ERROR_INVALID_ARG;
    aSlot.val.p = bytes->Length() ? bytes->BeginWriting() : nullptr;
    return NS_OK;
  }

  // GetAsArray hands out a block that the holder looks after. The two branches whose layout
  // already fits move it to the record with Detach; the others read from it and build a new block.
  nsVariantArrayHolder source;
  nsresult arv = aValue->GetAsArray(&source.mType, &source.mIID, &source.mCount, &source.mData);
  NS_ENSURE_SUCCESS(arv, NS_ERROR_INVALID_ARG);
  if (!setCount(source.mCount)) return NS_ERROR_INVALID_ARG;
  // Leaves before the element type is looked at; the slot keeps the null set above.
  if (source.mCount == 0) return NS_OK;
  if (!source.mData) return NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  const size_t elementSize = ElementSize(target);
  const uint32_t count = source.mCount;

  if (source.mType == nsIDataType::VTYPE_INTERFACE ||
      source.mType == nsIDataType::VTYPE_INTERFACE_IS) {
    // An array of variants, converted one by one.
    if (elementSize == 0 || target == nsXPTType::T_INTERFACE_IS) return NS_ERROR_FAILURE;
    void* array = aInfos->NewBlock(count, elementSize);
    NS_ENSURE_TRUE(array, NS_ERROR_OUT_OF_MEMORY);
    nsIID elementIID{};
    if (target == nsXPTType::T_INTERFACE) {
      if (!aInfos->DeclaredIID(elementIID)) return NS_ERROR_FAILURE;
    }
    for (uint32_t i = 0; i < count; ++i) {
      nsISupports* element = source.Elements<nsISupports*>()[i];
      nsCOMPtr<nsIVariant> item;
      // A null element, or one that is no variant, refuses the whole array instead of leaving a
      // gap in it.
      rv = element ? element->QueryInterface(NS_GET_IID(nsIVariant), getter_AddRefs(item))
                   : NS_ERROR_INVALID_ARG;
      NS_ENSURE_SUCCESS(rv, rv);
      if (target <= nsXPTType::T_BOOL) {
        // The variant's own getter for the target type does the conversion here, not ReadNumber
        // and ConvertNumber, and writes straight into element i.
        rv = ReadVariantNumber(item, target, array, i);
        NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
        continue;
      }
      void*& slot = static_cast<void**>(array)[i];
      if (target == nsXPTType::T_CHAR_STR) {
        rv = copy_string_param<char>(aInfos, item, slot, &nsIVariant::GetAsStringWithSize);
      } else if (target == nsXPTType::T_WCHAR_STR) {
        rv = copy_string_param<char16_t>(aInfos, item, slot, &nsIVariant::GetAsWStringWithSize);
      } else {
        // The overload taking an IID is used, as all elements share the one fetched before the
        // loop. The record holds the object; the array carries just the pointer.
        rv = prepare_in_objet_param(aProvider, aInfos, slot, elementIID, item);
      }
      NS_ENSURE_SUCCESS(rv, rv);
    }
    aSlot.val.p = array;
    return NS_OK;
  }

  if (target <= nsXPTType::T_BOOL) {
    if (SameWidthClass(source.mType, target)) {
      // Handed over as it is.
      aSlot.val.p = aInfos->KeepBlock(source.Detach());
      return NS_OK;
    }
    Number number{};
    // The type code is the same for the whole array, so reading element 0 once decides whether the
    // source is numeric before any block is allocated. The loop can then ignore ReadNumber's
    // result. Element 0 exists because a count of 0 has already returned.
    NS_ENSURE_TRUE(ReadNumber(source.mType, source.mData, 0, number), NS_ERROR_FAILURE);
    void* array = aInfos->NewBlock(count, elementSize);
    NS_ENSURE_TRUE(array, NS_ERROR_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < count; ++i) {
      ReadNumber(source.mType, source.mData, i, number);
      // A float or double outside the target's range has no value there.
      if (!ConvertNumber(number, target, array, i)) return NS_ERROR_INVALID_ARG;
    }
    aSlot.val.p = array;
    return NS_OK;
  }

  if (target == nsXPTType::T_CHAR_STR || target == nsXPTType::T_WCHAR_STR) {
    const uint16_t same = target == nsXPTType::T_CHAR_STR ? nsIDataType::VTYPE_CHAR_STR
                                                          : nsIDataType::VTYPE_WCHAR_STR;
    const uint16_t other = target == nsXPTType::T_CHAR_STR ? nsIDataType::VTYPE_WCHAR_STR
                                                           : nsIDataType::VTYPE_CHAR_STR;
    if (source.mType != same && source.mType != other) return NS_ERROR_FAILURE;
    if (source.mType == same) {
      // The strings go with the array, each kept until the call ends.
      for (uint32_t i = 0; i < count; ++i) aInfos->KeepBlock(source.Elements<void*>()[i]);
      // Detach comes after the loop because the loop still reads the string pointers through
      // source.
      aSlot.val.p = aInfos->KeepBlock(source.Detach());
      return NS_OK;
    }
    auto** texts = static_cast<void**>(aInfos->NewBlock(count, sizeof(void*)));
    NS_ENSURE_TRUE(texts, NS_ERROR_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < count; ++i) {
      if (target == nsXPTType::T_CHAR_STR) {
        const char16_t* wide = source.Elements<char16_t*>()[i];
        // Null strings stay null in the new array. The converted copies go to the record one by
        // one, while the source strings are not handed over.
        texts[i] = wide ? aInfos->KeepBlock(ToNewUTF8String(nsDependentString(wide))) : nullptr;
      } else {
        const char* narrow = source.Elements<char*>()[i];
        texts[i] =
            narrow ? aInfos->KeepBlock(UTF8ToNewUnicode(nsDependentCString(narrow))) : nullptr;
      }
    }
    aSlot.val.p = texts;
    return NS_OK;
  }

  if (target == nsXPTType::T_INTERFACE) {
    // Objects named by their session keys; an empty name is a null object.
    if (source.mType != nsIDataType::VTYPE_CHAR_STR &&
        source.mType != nsIDataType::VTYPE_WCHAR_STR) {
      return NS_ERROR_FAILURE;
    }
    nsIID elementIID;
    if (!aInfos->DeclaredIID(elementIID)) return NS_ERROR_FAILURE;
    auto** objects = static_cast<void**>(aInfos->NewBlock(count, sizeof(void*)));
    NS_ENSURE_TRUE(objects, NS_ERROR_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < count; ++i) {
      nsAutoCString name;
      if (source.mType == nsIDataType::VTYPE_CHAR_STR) {
        if (const char* text = source.Elements<char*>()[i]) name.Assign(text);
      } else if (const char16_t* text = source.Elements<char16_t*>()[i]) {
        AppendUTF16toUTF8(nsDependentString(text), name);
      }
      // The slot is skipped, not written, so a null object depends on NewBlock having returned
      // zeroed memory.
      if (name.IsEmpty()) continue;
      nsCOMPtr<nsISupports> object;
      rv = aProvider->GetSupports(name, getter_AddRefs(object));
      NS_ENSURE_SUCCESS(rv, rv);
      // The callee reads each element as the declared interface.
      void* typed = nullptr;
      if (object) object->QueryInterface(elementIID, &typed);
      // Catches both a key that gave no object and an object that lacks the declared interface.
      NS_ENSURE_TRUE(typed, NS_ERROR_INVALID_ARG);
      auto* held = static_cast<nsISupports*>(typed);
      // QueryInterface added a reference of its own. The record must take hold of the object
      // before that reference is released, or the object could be destroyed while the array still
      // points to it.
      aInfos->KeepObject(held);
      held->Release();
      objects[i] = held;
    }
    aSlot.val.p = objects;
    return NS_OK;
  }
  // Characters, void, IIDs, DOM strings and nested arrays.
  return NS_ERROR_FAILURE;
}

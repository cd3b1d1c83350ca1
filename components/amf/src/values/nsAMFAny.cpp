/*
 * Holds one AMF value at a time as a type tag plus the field that the tag selects, and converts
 * between C++ types and that form. Setters empty the value through Reset before they store new
 * contents under a new tag. The typed getters check the tag before they read a field and answer
 * NS_ERROR_FAILURE when the held type has no reading for them. Small integers are kept as 29-bit
 * patterns, which Signed turns back into numbers; larger ones are kept as doubles.
 */
#include "values/nsAMFAny.h"

#include <prmem.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "Log4Sequence.h"
#include "nsReadableUtils.h"

namespace {

// Magnitudes below this are AMF3 integers.
constexpr int64_t kIntegerLimit = int64_t(1) << 28;
// 64-bit numbers from this magnitude on are refused: a double no longer
// holds every integer near them.
constexpr int64_t kDoubleLimit = int64_t(1) << 52;
// The 29 low bits, and so also the largest pattern that InitInteger accepts.
constexpr uint32_t kPatternMask = 0x1FFFFFFF;

// Bit 28 carries the sign: patterns from 0x10000000 up stand for the number 2^29 lower. 0x1FFFFFFF
// is 536870911 - 536870912 = -1, and 0x10000000 gives -268435456.
int32_t Signed(uint32_t aPattern) {
  return aPattern < 0x10000000 ? int32_t(aPattern) : int32_t(aPattern) - 0x20000000;
}

// A double's integer part fits [aLow, aHigh) when it is no NaN and lies
// strictly between aLow - 1 and aHigh; the bounds are exact doubles.
bool TruncatesInto(double aValue, double aLow, double aHigh) {
  // The lower bound is widened by one because the cast truncates towards zero: with aLow 0, -0.5
  // passes and becomes 0, while -1.0 does not pass.
  return !std::isnan(aValue) && aValue > aLow - 1 && aValue < aHigh;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFAny, nsIAMFAny)

void nsAMFAny::Reset() {
  mObject = nullptr;
  // The buffer comes from PR_Malloc in InitByteArray or was handed over in AdoptByteArray, so
  // PR_Free is its counterpart.
  if (mBytes) PR_Free(mBytes);
  mBytes = nullptr;
  mLength = 0;
  mString.Truncate();
  // mInteger, mBool and mDouble keep their old contents; the tag alone stops the getters from
  // reading them.
  mType = TYPE_EMPTY;
}

nsresult nsAMFAny::SetNumber(int64_t aValue) {
  Reset();
  // Compared directly: a magnitude taken first would overflow at the
  // smallest value of the type.
  if (aValue > -kIntegerLimit && aValue < kIntegerLimit) {
    mType = TYPE_INTEGER;
    // The cast to unsigned keeps the two's complement bits, of which the mask leaves 29: -3 is
    // stored as 0x1FFFFFFD, which Signed reads back as -3.
    mInteger = uint32_t(uint64_t(aValue) & kPatternMask);
  } else {
    mType = TYPE_DOUBLE;
    mDouble = double(aValue);
  }
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetType(uint16_t* aType) {
  *aType = mType;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::InitInt8(int8_t aValue) { return SetNumber(aValue); }
NS_IMETHODIMP nsAMFAny::InitInt16(int16_t aValue) { return SetNumber(aValue); }
NS_IMETHODIMP nsAMFAny::InitInt32(int32_t aValue) { return SetNumber(aValue); }

NS_IMETHODIMP nsAMFAny::InitInt64(int64_t aValue) {
  // A refused number still empties the value, so the previous contents are gone after the failure.
  if (aValue <= -kDoubleLimit || aValue >= kDoubleLimit) {
    Reset();
    return NS_ERROR_FAILURE;
  }
  return SetNumber(aValue);
}

NS_IMETHODIMP nsAMFAny::InitUint8(uint8_t aValue) { return SetNumber(aValue); }
NS_IMETHODIMP nsAMFAny::InitUint16(uint16_t aValue) { return SetNumber(aValue); }
NS_IMETHODIMP nsAMFAny::InitUint32(uint32_t aValue) { return SetNumber(aValue); }

NS_IMETHODIMP nsAMFAny::InitUint64(uint64_t aValue) {
  // The range is checked before the cast to int64_t: the largest uint64_t would otherwise turn
  // into -1 and be stored as an integer.
  if (aValue >= uint64_t(kDoubleLimit)) {
    Reset();
    return NS_ERROR_FAILURE;
  }
  return SetNumber(int64_t(aValue));
}

NS_IMETHODIMP nsAMFAny::InitInteger(uint32_t aPattern) {
  // The argument is a raw pattern, not a number: 0x1FFFFFFF stores -1. A pattern that is too large
  // is refused before Reset, so here the old value survives.
  if (aPattern > kPatternMask) return NS_ERROR_FAILURE;
  Reset();
  mType = TYPE_INTEGER;
  mInteger = aPattern;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::InitBool(bool aValue) {
  Reset();
  mType = TYPE_BOOL;
  mBool = aValue;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::InitDouble(double aValue) {
  Reset();
  mType = TYPE_DOUBLE;
  mDouble = aValue;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::InitACString(const nsACString& aValue) {
  Reset();
  mString.Assign(aValue);
  mType = TYPE_STRING;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::InitAString(const nsAString& aValue) {
  return InitACString(NS_ConvertUTF16toUTF8(aValue));
}

NS_IMETHODIMP nsAMFAny::InitInterface(nsISupports* aValue) {
  Reset();
  mType = TYPE_INTERFACE;
  // A null object is accepted and gives the value its tag, but GetInterface then fails.
  mObject = aValue;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::InitByteArray(uint32_t aLength, const uint8_t* aBytes) {
  Reset();
  if (aLength != 0) {
    // Reset has already run, so this failure and the one for memory leave the value empty.
    if (!aBytes) return NS_ERROR_INVALID_ARG;
    mBytes = static_cast<uint8_t*>(PR_Malloc(aLength));
    if (!mBytes) return NS_ERROR_OUT_OF_MEMORY;
    memcpy(mBytes, aBytes, aLength);
  }
  mType = TYPE_BYTEARRAY;
  mLength = aLength;
  return NS_OK;
}

// Takes ownership of aBuffer without a copy: it must be PR_Malloc memory, and the caller must not
// free it. A null buffer forces the length to 0, so that GetByteArray has nothing to copy from it.
NS_IMETHODIMP nsAMFAny::AdoptByteArray(uint32_t aLength, uint8_t* aBuffer) {
  Reset();
  mType = TYPE_BYTEARRAY;
  mLength = aBuffer ? aLength : 0;
  mBytes = aBuffer;
  return NS_OK;
}

bool nsAMFAny::SignedNumber(int64_t& aValue) const {
  if (mType != TYPE_INTEGER) return false;
  aValue = Signed(mInteger);
  return true;
}

NS_IMETHODIMP nsAMFAny::GetInteger(uint32_t* aValue) {
  if (mType != TYPE_INTEGER) return NS_ERROR_FAILURE;
  *aValue = mInteger;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetInt32(int32_t* aValue) {
  switch (mType) {
    case TYPE_INTEGER:
      *aValue = Signed(mInteger);
      return NS_OK;
    case TYPE_BOOL:
      *aValue = mBool ? 1 : 0;
      return NS_OK;
    // Fractions are cut off towards zero: 3.9 gives 3 and -3.9 gives -3.
    case TYPE_DOUBLE:
      // NaN and doubles beyond the type have no integer to give.
      if (!TruncatesInto(mDouble, -2147483648.0, 2147483648.0)) return NS_ERROR_FAILURE;
      *aValue = int32_t(mDouble);
      return NS_OK;
    default:
      return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsAMFAny::GetInt64(int64_t* aValue) {
  if (mType == TYPE_INTEGER) {
    *aValue = Signed(mInteger);
    return NS_OK;
  }
  if (mType != TYPE_DOUBLE ||
      !TruncatesInto(mDouble, -9223372036854775808.0, 9223372036854775808.0))
    return NS_ERROR_FAILURE;
  *aValue = int64_t(mDouble);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetUint32(uint32_t* aValue) {
  // The pattern is handed out without sign extension: a stored -1 reads as 536870911 here, but as
  // -1 in GetInt32.
  if (mType == TYPE_INTEGER) {
    *aValue = mInteger;
    return NS_OK;
  }
  if (mType != TYPE_DOUBLE || !TruncatesInto(mDouble, 0, 4294967296.0)) return NS_ERROR_FAILURE;
  *aValue = uint32_t(mDouble);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetUint64(uint64_t* aValue) {
  if (mType == TYPE_INTEGER) {
    *aValue = mInteger;
    return NS_OK;
  }
  if (mType != TYPE_DOUBLE || !TruncatesInto(mDouble, 0, 18446744073709551616.0))
    return NS_ERROR_FAILURE;
  *aValue = uint64_t(mDouble);
  return NS_OK;
}

// The narrow getters keep the low bits of the 32-bit reading; each logs its
// own failure.
template <class Narrow, class Wide>
static nsresult LowBits(nsAMFAny* aAny, nsresult (nsAMFAny::*aGetWide)(Wide*), Narrow* aValue) {
  Wide wide = 0;
  nsresult rv = (aAny->*aGetWide)(&wide);
  // Going through unsigned types makes the narrowing a plain cut of the high bits: 300 gives 44 in
  // eight bits. On failure *aValue stays untouched.
  if (NS_SUCCEEDED(rv)) *aValue = Narrow(std::make_unsigned_t<Narrow>(uint32_t(wide)));
  return rv;
}

// Reads through GetInt32, so a bool gives 0 or 1. The result type is unsigned: a stored -1 arrives
// as 255.
NS_IMETHODIMP nsAMFAny::GetInt8(uint8_t* aValue) {
  nsresult rv = LowBits(this, &nsAMFAny::GetInt32, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetInt16(int16_t* aValue) {
  nsresult rv = LowBits(this, &nsAMFAny::GetInt32, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Reads through GetUint32, which refuses bools, unlike the route of GetInt8 and GetInt16.
NS_IMETHODIMP nsAMFAny::GetUint8(uint8_t* aValue) {
  nsresult rv = LowBits(this, &nsAMFAny::GetUint32, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetUint16(uint16_t* aValue) {
  nsresult rv = LowBits(this, &nsAMFAny::GetUint32, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetBool(bool* aValue) {
  switch (mType) {
    case TYPE_INTEGER:
      *aValue = mInteger != 0;
      return NS_OK;
    case TYPE_BOOL:
      *aValue = mBool;
      return NS_OK;
    case TYPE_DOUBLE:
      *aValue = mDouble != 0;  // NaN too
      return NS_OK;
    default:
      return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsAMFAny::GetFloat(float* aValue) {
  int64_t number = 0;
  if (SignedNumber(number)) {
    *aValue = float(number);
    return NS_OK;
  }
  if (mType != TYPE_DOUBLE) return NS_ERROR_FAILURE;
  *aValue = float(mDouble);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetDouble(double* aValue) {
  int64_t number = 0;
  if (SignedNumber(number)) {
    *aValue = double(number);
    return NS_OK;
  }
  if (mType != TYPE_DOUBLE) return NS_ERROR_FAILURE;
  *aValue = mDouble;
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetACString(nsACString& aValue) {
  if (mType != TYPE_STRING) return NS_ERROR_FAILURE;
  aValue.Assign(mString);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetAString(nsAString& aValue) {
  if (mType != TYPE_STRING) return NS_ERROR_FAILURE;
  CopyUTF8toUTF16(mString, aValue);
  return NS_OK;
}

NS_IMETHODIMP nsAMFAny::GetInterface(nsISupports** aValue) {
  if (mType != TYPE_INTERFACE || !mObject) return NS_ERROR_FAILURE;
  // The local pointer takes a reference of its own, which forget passes to the caller; mObject
  // keeps the one it has.
  nsCOMPtr<nsISupports> object = mObject;
  object.forget(aValue);
  return NS_OK;
}

// An empty byte array has no buffer: it answers length 0 and null, so that
// it can be read and written like any other.
NS_IMETHODIMP nsAMFAny::GetByteArray(uint32_t* aLength, uint8_t** aBuffer) {
  if (!aLength || !aBuffer) return NS_ERROR_INVALID_ARG;
  if (mType != TYPE_BYTEARRAY) return NS_ERROR_FAILURE;
  uint8_t* copy = nullptr;
  if (mLength != 0) {
    // The caller owns this copy and frees it with PR_Free. The out parameters are set only once
    // the copy has succeeded.
    copy = static_cast<uint8_t*>(PR_Malloc(mLength));
    if (!copy) return NS_ERROR_OUT_OF_MEMORY;
    memcpy(copy, mBytes, mLength);
  }
  *aLength = mLength;
  *aBuffer = copy;
  return NS_OK;
}

// Lends the internal buffer instead of copying it: the caller must not free it, and it is gone
// once the value is set again or destroyed.
NS_IMETHODIMP nsAMFAny::GetByteArrayData(uint32_t* aLength, uint8_t** aBuffer) {
  if (!aLength || !aBuffer) return NS_ERROR_INVALID_ARG;
  if (mType != TYPE_BYTEARRAY) return NS_ERROR_FAILURE;
  *aLength = mLength;
  *aBuffer = mBytes;
  return NS_OK;
}

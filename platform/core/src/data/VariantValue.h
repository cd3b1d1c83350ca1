// What a variant holds, and the conversions between data types. Kept apart
// from the object so that the conversion rules can be read in one place.
#ifndef VEMTO_VARIANTVALUE_H
#define VEMTO_VARIANTVALUE_H

#include "nsCOMPtr.h"
#include "nsString.h"
#include "nsVariant.h"

namespace vemto::variant {

struct Value {
  uint16_t type = nsIDataType::VTYPE_EMPTY;
  union {
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    bool b;
    char c;
    char16_t wc;
    nsID id;
  } u{};
  nsCString narrow;              // CHAR_STR, STRING_SIZE_IS, CSTRING, UTF8STRING
  nsString wide;                 // WCHAR_STR, WSTRING_SIZE_IS, ASTRING, DOMSTRING
  nsCOMPtr<nsISupports> object;  // INTERFACE, INTERFACE_IS: the pointer as given
  nsID iid{};                    // INTERFACE(_IS): its interface; ARRAY: the elements'
  uint16_t arrayType = nsIDataType::VTYPE_EMPTY;
  uint32_t arrayCount = 0;
  void* arrayData = nullptr;  // owned

  Value() = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { FreeArray(arrayType, arrayCount, arrayData); }

  void Swap(Value& other);
};

// Calls aVisit with the member of aValue that holds a number of one of the
// ten numeric types (integers of each width and sign, float, double); false,
// without a call, for any other type.
template <class Visit>
bool VisitNumeric(const Value& aValue, Visit&& aVisit) {
  using DT = nsIDataType;
  auto visit = [&aVisit](auto aNumber) {
    aVisit(aNumber);
    return true;
  };
  const auto& u = aValue.u;
  if (aValue.type == DT::VTYPE_INT8) return visit(u.i8);
  if (aValue.type == DT::VTYPE_INT16) return visit(u.i16);
  if (aValue.type == DT::VTYPE_INT32) return visit(u.i32);
  if (aValue.type == DT::VTYPE_INT64) return visit(u.i64);
  if (aValue.type == DT::VTYPE_UINT8) return visit(u.u8);
  if (aValue.type == DT::VTYPE_UINT16) return visit(u.u16);
  if (aValue.type == DT::VTYPE_UINT32) return visit(u.u32);
  if (aValue.type == DT::VTYPE_UINT64) return visit(u.u64);
  if (aValue.type == DT::VTYPE_FLOAT) return visit(u.f);
  if (aValue.type == DT::VTYPE_DOUBLE) return visit(u.d);
  return false;
}

// A number on its way from one type to another.
struct Number {
  enum Kind { kSigned, kUnsigned, kFloating } kind = kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
};

nsresult ToNumber(const Value& aValue, Number& aNumber);
nsresult NumberToInt8(const Number& n, int8_t* out);
nsresult NumberToInt16(const Number& n, int16_t* out);
nsresult NumberToInt32(const Number& n, int32_t* out);
nsresult NumberToInt64(const Number& n, int64_t* out);
nsresult NumberToUint8(const Number& n, uint8_t* out);
nsresult NumberToUint16(const Number& n, uint16_t* out);
nsresult NumberToUint32(const Number& n, uint32_t* out);
nsresult NumberToUint64(const Number& n, uint64_t* out);
nsresult NumberToFloat(const Number& n, float* out);
nsresult NumberToDouble(const Number& n, double* out);
nsresult NumberToBool(const Number& n, bool* out);

// Text forms; the void flag of the result says "no value" (EMPTY, VOID, a
// null C string).
nsresult ToUTF8(const Value& aValue, nsACString& aText);
nsresult ToUTF16(const Value& aValue, nsAString& aText);
nsresult ToChar(const Value& aValue, char* aChar);
nsresult ToWChar(const Value& aValue, char16_t* aChar);
nsresult ToID(const Value& aValue, nsID* aID);

}  // namespace vemto::variant

#endif

// The number types (and bool) that remote calls move between variants and
// native cells: one row each, with the variant's getter and setter of it.
// Method tags and variant data types number them alike, so one row serves
// both codes.
#ifndef HTTPENGINE_WEBSERVICES_NUMBERTYPES_H
#define HTTPENGINE_WEBSERVICES_NUMBERTYPES_H

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "nsIDataType.h"
#include "nsIVariant.h"
#include "nsIWritableVariant.h"
#include "xpt/InterfaceDescriptor.h"

namespace vemto::httpengine {

template <class T>
struct NumberType {
  using type = T;
  uint16_t code;
  nsresult (nsIVariant::*get)(T*);
  nsresult (nsIWritableVariant::*set)(T);
};

namespace detail {
using DT = nsIDataType;
using V = nsIVariant;
using W = nsIWritableVariant;
inline constexpr std::tuple kNumberTypes{
    NumberType<int8_t>{DT::VTYPE_INT8, &V::GetAsInt8, &W::SetAsInt8},
    NumberType<int16_t>{DT::VTYPE_INT16, &V::GetAsInt16, &W::SetAsInt16},
    NumberType<int32_t>{DT::VTYPE_INT32, &V::GetAsInt32, &W::SetAsInt32},
    NumberType<int64_t>{DT::VTYPE_INT64, &V::GetAsInt64, &W::SetAsInt64},
    NumberType<uint8_t>{DT::VTYPE_UINT8, &V::GetAsUint8, &W::SetAsUint8},
    NumberType<uint16_t>{DT::VTYPE_UINT16, &V::GetAsUint16, &W::SetAsUint16},
    NumberType<uint32_t>{DT::VTYPE_UINT32, &V::GetAsUint32, &W::SetAsUint32},
    NumberType<uint64_t>{DT::VTYPE_UINT64, &V::GetAsUint64, &W::SetAsUint64},
    NumberType<float>{DT::VTYPE_FLOAT, &V::GetAsFloat, &W::SetAsFloat},
    NumberType<double>{DT::VTYPE_DOUBLE, &V::GetAsDouble, &W::SetAsDouble},
    NumberType<bool>{DT::VTYPE_BOOL, &V::GetAsBool, &W::SetAsBool}};
static_assert(nsXPTType::T_I8 == DT::VTYPE_INT8 && nsXPTType::T_U64 == DT::VTYPE_UINT64 &&
              nsXPTType::T_DOUBLE == DT::VTYPE_DOUBLE && nsXPTType::T_BOOL == DT::VTYPE_BOOL);
}  // namespace detail

// Calls aUse with the row of the number type `aCode` names and answers what
// it answers; aOtherwise when `aCode` names none.
template <class Use>
nsresult WithNumberType(uint16_t aCode, nsresult aOtherwise, Use&& aUse) {
  nsresult rv = aOtherwise;
  std::apply(
      [&](const auto&... rows) { (void)((rows.code == aCode && (rv = aUse(rows), true)) || ...); },
      detail::kNumberTypes);
  return rv;
}

}  // namespace vemto::httpengine

#endif

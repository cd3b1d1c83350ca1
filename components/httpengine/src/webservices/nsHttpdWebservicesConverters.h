// Converters of texts and numbers shared by the scalar and the array
// argument conversions.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESCONVERTERS_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESCONVERTERS_H

#include "Log4Sequence.h"
#include "nsIVariant.h"
#include "webservices/nsHttpdWebservicesServiceInfos.h"
#include "xpt/InterfaceDescriptor.h"

// A C string or wide C string read from the argument, kept by the record.
template <class T>
nsresult copy_string_param(nsHttpdWebservicesServiceInfos* aInfos, nsIVariant* aValue, void*& aOut,
                           nsresult (nsIVariant::*aGetter)(uint32_t*, T**)) {
  uint32_t size = 0;
  T* text = nullptr;
  nsresult rv = (aValue->*aGetter)(&size, &text);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
  aOut = aInfos->KeepBlock(text);
  return NS_OK;
}
// A number or boolean of the tag aTarget read from a variant into element
// aIndex of aArray: an element of an array given as variants, or (index 0)
// the slot of an in-parameter. NS_ERROR_FAILURE for any other tag.
inline nsresult ReadVariantNumber(nsIVariant* aValue, uint8_t aTarget, void* aArray,
                                  uint32_t aIndex) {
  switch (aTarget) {
    case nsXPTType::T_I8:
      return aValue->GetAsInt8(&static_cast<int8_t*>(aArray)[aIndex]);
    case nsXPTType::T_I16:
      return aValue->GetAsInt16(&static_cast<int16_t*>(aArray)[aIndex]);
    case nsXPTType::T_I32:
      return aValue->GetAsInt32(&static_cast<int32_t*>(aArray)[aIndex]);
    case nsXPTType::T_I64:
      return aValue->GetAsInt64(&static_cast<int64_t*>(aArray)[aIndex]);
    case nsXPTType::T_U8:
      return aValue->GetAsUint8(&static_cast<uint8_t*>(aArray)[aIndex]);
    case nsXPTType::T_U16:
      return aValue->GetAsUint16(&static_cast<uint16_t*>(aArray)[aIndex]);
    case nsXPTType::T_U32:
      return aValue->GetAsUint32(&static_cast<uint32_t*>(aArray)[aIndex]);
    case nsXPTType::T_U64:
      return aValue->GetAsUint64(&static_cast<uint64_t*>(aArray)[aIndex]);
    case nsXPTType::T_FLOAT:
      return aValue->GetAsFloat(&static_cast<float*>(aArray)[aIndex]);
    case nsXPTType::T_DOUBLE:
      return aValue->GetAsDouble(&static_cast<double*>(aArray)[aIndex]);
    case nsXPTType::T_BOOL:
      return aValue->GetAsBool(&static_cast<bool*>(aArray)[aIndex]);
    default:
      return NS_ERROR_FAILURE;
  }
}

#endif

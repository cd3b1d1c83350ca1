// Converters of texts and numbers shared by the scalar and the array
// argument conversions.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESCONVERTERS_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESCONVERTERS_H

#include <algorithm>

#include "Log4Sequence.h"
#include "nsIVariant.h"
#include "webservices/NumberTypes.h"
#include "webservices/nsHttpdWebservicesServiceInfos.h"
#include "xpt/InterfaceDescriptor.h"

// A C string or wide C string read from the argument, kept by the record.
// A text holding a NUL is refused: the callee would read only what comes
// before it ("a\0../x" would arrive as "a"), a text the caller never sent.
template <class T>
nsresult copy_string_param(nsHttpdWebservicesServiceInfos* aInfos, nsIVariant* aValue, void*& aOut,
                           nsresult (nsIVariant::*aGetter)(uint32_t*, T**)) {
  uint32_t size = 0;
  T* text = nullptr;
  nsresult rv = (aValue->*aGetter)(&size, &text);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
  aOut = aInfos->KeepBlock(text);
  if (std::find(text, text + size, T(0)) != text + size) return NS_ERROR_INVALID_ARG;
  return NS_OK;
}
// A number or boolean of the tag aTarget read from a variant into element
// aIndex of aArray: an element of an array given as variants, or (index 0)
// the slot of an in-parameter. NS_ERROR_FAILURE for any other tag.
inline nsresult ReadVariantNumber(nsIVariant* aValue, uint8_t aTarget, void* aArray,
                                  uint32_t aIndex) {
  return vemto::httpengine::WithNumberType(aTarget, NS_ERROR_FAILURE, [&](const auto& aType) {
    using T = typename std::remove_cvref_t<decltype(aType)>::type;
    return (aValue->*aType.get)(&static_cast<T*>(aArray)[aIndex]);
  });
}

#endif

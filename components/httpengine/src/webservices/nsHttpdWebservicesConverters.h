// Text converters shared by the scalar and the array argument conversions.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESCONVERTERS_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESCONVERTERS_H

#include "Log4Sequence.h"
#include "nsIVariant.h"
#include "webservices/nsHttpdWebservicesServiceInfos.h"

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

#endif

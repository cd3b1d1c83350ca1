// A getter's answer through its out-parameter: a null out-pointer is the
// caller's error, any value is success.
#ifndef VEMTO_ANSWERVALUE_H
#define VEMTO_ANSWERVALUE_H

#include <type_traits>

#include "nsError.h"

namespace vemto {

template <class T>
nsresult AnswerValue(T* aResult, std::type_identity_t<T> aValue) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = aValue;
  return NS_OK;
}

}  // namespace vemto

#endif

// One member of an object read or written under the object's lock, in the
// form an interface's getter and setter answer: a null out-pointer is the
// caller's error, everything else succeeds.
#ifndef VEMTO_LOCKEDFIELD_H
#define VEMTO_LOCKEDFIELD_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsString.h"
#include "vemto/AnswerValue.h"

namespace vemto {

template <class T>
nsresult GetLocked(std::mutex& aLock, const nsCOMPtr<T>& aField, T** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard lock(aLock);
  nsCOMPtr<T>(aField).forget(aResult);
  return NS_OK;
}

template <class T>
nsresult GetLocked(std::mutex& aLock, const T& aField, T* aResult) {
  std::lock_guard lock(aLock);
  return AnswerValue(aResult, aField);
}

inline nsresult GetLocked(std::mutex& aLock, const nsCString& aField, nsACString& aResult) {
  std::lock_guard lock(aLock);
  aResult = aField;
  return NS_OK;
}

template <class Field, class Value>
nsresult SetLocked(std::mutex& aLock, Field& aField, const Value& aValue) {
  std::lock_guard lock(aLock);
  aField = aValue;
  return NS_OK;
}

}  // namespace vemto

#endif

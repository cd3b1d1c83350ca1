/*
 * Carries one log4cxx logging event through component interfaces. SetNative puts the event in
 * after checking its type, and GetNative or Event takes it out again; a lock guards the pointer.
 * The event's own fields are not offered here, so readers unwrap it first.
 */
#include "appenders/nsLog4LoggingEvent.h"

#include <log4cxx/spi/loggingevent.h>

NS_IMPL_ISUPPORTS(nsLog4LoggingEvent, nsILog4LoggingEvent, nsILog4Native)

nsLog4LoggingEvent::nsLog4LoggingEvent() : mLock("nsLog4LoggingEvent") {}

// SetNative lets in nothing but events, so a null result means that none is set.
std::shared_ptr<log4cxx::spi::LoggingEvent> nsLog4LoggingEvent::Event() {
  mozilla::MutexAutoLock guard(mLock);
  return log4cxx::cast<log4cxx::spi::LoggingEvent>(mNative);
}

NS_IMETHODIMP nsLog4LoggingEvent::GetNative(std::shared_ptr<log4cxx::helpers::Object>** aResult) {
  // The result is null with NS_OK when the wrapper is empty, so success alone does not prove that
  // there is an event.
  if (!aResult) return NS_ERROR_NULL_POINTER;
  mozilla::MutexAutoLock guard(mLock);
  *aResult = mNative ? &mNative : nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsLog4LoggingEvent::SetNative(std::shared_ptr<log4cxx::helpers::Object>* aNative) {
  std::shared_ptr<log4cxx::helpers::Object> next;
  // Null or an empty pointer clears the wrapper; a refused object leaves the current event
  // untouched.
  if (aNative && *aNative) {
    // Anything but an event would be read as one later and crash there.
    if (!log4cxx::cast<log4cxx::spi::LoggingEvent>(*aNative)) return NS_ERROR_INVALID_ARG;
    next = *aNative;
  }
  // Takes over the old reference under the lock and drops it on return, so the event's destructor
  // cannot run into mLock.
  std::shared_ptr<log4cxx::helpers::Object> old;
  {
    mozilla::MutexAutoLock guard(mLock);
    old = std::move(mNative);
    mNative = std::move(next);
  }
  return NS_OK;  // the old event is released outside the lock
}

// Kept free: the event's fields are read through the native object.
NS_IMETHODIMP nsLog4LoggingEvent::GetReserved1(int32_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
// The out-parameter is not written, so callers must go by the result code.
NS_IMETHODIMP nsLog4LoggingEvent::GetReserved2(int32_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4LoggingEvent::GetReserved3(int32_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4LoggingEvent::GetReserved4(int32_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4LoggingEvent::GetReserved5(int32_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4LoggingEvent::GetReserved6(int32_t*) { return NS_ERROR_NOT_IMPLEMENTED; }

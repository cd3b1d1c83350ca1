/*
 * Holds the state that the appender components have in common and turns wrapper components back
 * into log4cxx objects. Name, layout and native object share one lock, which is held just long
 * enough to read or swap a value. Derived appenders store through KeepName and KeepLayout and
 * unwrap their arguments with EventOf and LayoutOf.
 */
#include "appenders/nsLog4AppenderBase.h"

#include <log4cxx/layout.h>
#include <log4cxx/spi/loggingevent.h>

#include "nsILog4LoggingEvent.h"

NS_IMPL_ISUPPORTS(nsLog4AppenderBase, nsILog4Appender, nsILog4Native)

nsLog4AppenderBase::nsLog4AppenderBase(const char* lockName) : mLock(lockName) {}

// Gives out the address of the member, with no count added; a caller that wants to keep the object
// copies the shared pointer. With no object set the result is null and still NS_OK, so callers
// test both.
NS_IMETHODIMP nsLog4AppenderBase::GetNative(std::shared_ptr<log4cxx::helpers::Object>** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  mozilla::MutexAutoLock guard(mLock);
  *aResult = mNative ? &mNative : nullptr;
  return NS_OK;
}

// Null clears the object. Unlike the setters of the layout and event wrappers, this one takes an
// object of whatever kind.
NS_IMETHODIMP nsLog4AppenderBase::SetNative(std::shared_ptr<log4cxx::helpers::Object>* aNative) {
  std::shared_ptr<log4cxx::helpers::Object> next;
  if (aNative) next = *aNative;
  // Declared outside the locked block because dropping the last reference runs a destructor, which
  // could call back into this component, and mLock is not recursive.
  std::shared_ptr<log4cxx::helpers::Object> old;
  {
    mozilla::MutexAutoLock guard(mLock);
    old = std::move(mNative);
    mNative = std::move(next);
  }
  return NS_OK;  // the old native is released outside the lock
}

NS_IMETHODIMP nsLog4AppenderBase::GetName(nsACString& aResult) {
  mozilla::MutexAutoLock guard(mLock);
  aResult.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP nsLog4AppenderBase::GetLayout(nsILog4Layout** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // KeptLayout's reference passes to the caller; with no layout set the caller gets null and
  // NS_OK.
  KeptLayout().forget(aResult);
  return NS_OK;
}

void nsLog4AppenderBase::KeepName(const nsACString& aName) {
  mozilla::MutexAutoLock guard(mLock);
  mName.Assign(aName);
}

void nsLog4AppenderBase::KeepLayout(nsILog4Layout* aLayout) {
  // Must stay above the guard: locals die in reverse order, so the lock is free again before the
  // old layout is released.
  nsCOMPtr<nsILog4Layout> old;
  mozilla::MutexAutoLock guard(mLock);
  old = mLayout.forget();
  mLayout = aLayout;
}

nsCOMPtr<nsILog4Layout> nsLog4AppenderBase::KeptLayout() {
  mozilla::MutexAutoLock guard(mLock);
  // The copy adds its reference while the lock is held, so a KeepLayout on another thread cannot
  // release the layout under the caller.
  return mLayout;
}

std::shared_ptr<log4cxx::spi::LoggingEvent> nsLog4AppenderBase::EventOf(
    nsILog4LoggingEvent* aEvent) {
  std::shared_ptr<log4cxx::helpers::Object>* native = nullptr;
  if (!aEvent || NS_FAILED(aEvent->GetNative(&native)) || !native) return nullptr;
  // The cast checks the type and returns a counted pointer, which keeps the event alive even if
  // the wrapper is given another one meanwhile.
  return log4cxx::cast<log4cxx::spi::LoggingEvent>(*native);
}

std::shared_ptr<log4cxx::Layout> nsLog4AppenderBase::LayoutOf(nsILog4Layout* aLayout) {
  std::shared_ptr<log4cxx::helpers::Object>* native = nullptr;
  if (!aLayout || NS_FAILED(aLayout->GetNative(&native)) || !native) return nullptr;
  return log4cxx::cast<log4cxx::Layout>(*native);
}

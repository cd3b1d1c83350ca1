/*
 * Wraps one log4cxx layout as a component and formats wrapped events with it. SetNative must
 * supply the layout first; until then Format and GetContentType return NS_ERROR_NOT_INITIALIZED.
 * Both work on a counted copy obtained from Layout, so no lock is held while log4cxx formats.
 */
#include "appenders/nsLog4Layout.h"

#include <exception>
#include <string>

#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/layout.h>
#include <log4cxx/spi/loggingevent.h>

#include "nsILog4LoggingEvent.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsLog4Layout, nsILog4Layout, nsILog4Native)

nsLog4Layout::nsLog4Layout() : mLock("nsLog4Layout") {}

// The returned pointer has its own count, so a SetNative during formatting takes effect with the
// next call and does not disturb the current one.
std::shared_ptr<log4cxx::Layout> nsLog4Layout::Layout() {
  mozilla::MutexAutoLock guard(mLock);
  return log4cxx::cast<log4cxx::Layout>(mNative);
}

// Points at the member itself, or gives null with NS_OK when no layout is set.
NS_IMETHODIMP nsLog4Layout::GetNative(std::shared_ptr<log4cxx::helpers::Object>** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  mozilla::MutexAutoLock guard(mLock);
  *aResult = mNative ? &mNative : nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsLog4Layout::SetNative(std::shared_ptr<log4cxx::helpers::Object>* aNative) {
  std::shared_ptr<log4cxx::helpers::Object> next;
  // A null argument and an empty shared pointer both clear the layout. The type check precedes the
  // swap, so a refused object leaves the present layout in place.
  if (aNative && *aNative) {
    // Anything but a layout would be read as one by Format and crash there.
    if (!log4cxx::cast<log4cxx::Layout>(*aNative)) return NS_ERROR_INVALID_ARG;
    next = *aNative;
  }
  // Outlives the guard, so the old layout's destructor runs with the lock free.
  std::shared_ptr<log4cxx::helpers::Object> old;
  {
    mozilla::MutexAutoLock guard(mLock);
    old = std::move(mNative);
    mNative = std::move(next);
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4Layout::Format(nsILog4LoggingEvent* aEvent, nsACString& aResult) {
  if (!aEvent) return NS_ERROR_INVALID_ARG;
  std::shared_ptr<log4cxx::Layout> layout = Layout();
  if (!layout) return NS_ERROR_NOT_INITIALIZED;
  std::shared_ptr<log4cxx::helpers::Object>* native = nullptr;
  nsresult rv = aEvent->GetNative(&native);
  if (NS_FAILED(rv)) return rv;
  auto event = native ? log4cxx::cast<log4cxx::spi::LoggingEvent>(*native) : nullptr;
  // A wrapper that holds no event gives the same error as a missing layout; a null wrapper gives
  // NS_ERROR_INVALID_ARG.
  if (!event) return NS_ERROR_NOT_INITIALIZED;
  try {
    log4cxx::LogString text;
    log4cxx::helpers::Pool pool;
    layout->format(text, event, pool);
    std::string bytes;
    log4cxx::helpers::Transcoder::encodeUTF8(text, bytes);
    // Assigned as the last step, so aResult is unchanged if formatting or conversion throws. The
    // bytes are UTF-8 whatever the locale.
    aResult.Assign(bytes.data(), bytes.size());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4Layout::GetContentType(nsACString& aResult) {
  std::shared_ptr<log4cxx::Layout> layout = Layout();
  if (!layout) return NS_ERROR_NOT_INITIALIZED;
  try {
    std::string bytes;
    // An exception must not leave a component method, hence the try block around a mere query.
    log4cxx::helpers::Transcoder::encodeUTF8(layout->getContentType(), bytes);
    aResult.Assign(bytes.data(), bytes.size());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Kept free so the slot layout stays fixed.
NS_IMETHODIMP nsLog4Layout::Reserved1() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4Layout::Reserved2() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4Layout::Reserved3() { return NS_ERROR_NOT_IMPLEMENTED; }

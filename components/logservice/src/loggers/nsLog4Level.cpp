/*
 * Exposes one log4cxx level as a component whose level is fixed at construction. The level must
 * not be null, because the methods use it unchecked. Comparisons unwrap the other level with
 * NativeLevelOf and then leave the decision to log4cxx.
 */
#include "loggers/nsLog4Level.h"

#include <exception>

#include "nsError.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"

using vemto::logservice::NativeLevelOf;

// Level objects are made by the level utility, never by contract, so their
// class information names no class ID.
NS_IMPL_CLASSINFO_WITHOUT_CID(nsLog4Level, "Log4Level", 0, nsILog4Level)

NS_IMPL_ISUPPORTS_CI(nsLog4Level, nsILog4Level)

log4cxx::LevelPtr vemto::logservice::NativeLevelOf(nsILog4Level* level) {
  // Goes through the interface's GetNative, so it does not depend on the class behind it. The
  // returned copy holds its own count and may outlive the wrapper.
  if (!level) return nullptr;
  const log4cxx::LevelPtr* native = nullptr;
  if (NS_FAILED(level->GetNative(&native)) || !native) return nullptr;
  return *native;
}

NS_IMETHODIMP nsLog4Level::GetNative(const log4cxx::LevelPtr** aResult) {
  // The address stays good as long as this object does, since mLevel is const.
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = &mLevel;
  return NS_OK;
}

NS_IMETHODIMP nsLog4Level::Equals(nsILog4Level* aOther, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  log4cxx::LevelPtr other = NativeLevelOf(aOther);
  if (!other) return NS_ERROR_INVALID_ARG;
  try {
    *aResult = mLevel->equals(other);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4Level::IsGreaterOrEqual(nsILog4Level* aOther, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  log4cxx::LevelPtr other = NativeLevelOf(aOther);
  // A missing or empty level is an error here, not a "false".
  if (!other) return NS_ERROR_INVALID_ARG;
  try {
    *aResult = mLevel->isGreaterOrEqual(other);
  } catch (const std::exception&) {
    // aResult is left unwritten when the comparison throws.
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4Level::GetSyslogEquivalent(int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mLevel->getSyslogEquivalent();
  return NS_OK;
}

NS_IMETHODIMP nsLog4Level::ToString(nsACString& aResult) {
  // The name is copied twice, into a local and then into aResult, so the caller's string does not
  // depend on this object.
  try {
    // log4cxx's own text is UTF-8 in this build, so the name copies as is.
    const log4cxx::LogString name = mLevel->toString();
    aResult.Assign(name.data(), name.size());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4Level::ToInt(int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mLevel->toInt();
  return NS_OK;
}

/*
 * Creates level components and finds them by name or number. The seven standard levels are made on
 * first use and cached, so repeated requests return the same object; ObjectFor leads conversions
 * to that cache by comparing numbers. Other levels get a new object at each call, so compare them
 * with Equals and not by pointer.
 */
#include "loggers/nsLog4LevelUtil.h"

#include <exception>
#include <string>

#include "loggers/nsLog4Level.h"
#include "mozilla/RefPtr.h"
#include "nsError.h"

using vemto::logservice::NativeLevelOf;

NS_IMPL_ISUPPORTS(nsLog4LevelUtil, nsILog4LevelUtil)

namespace {

// The case numbers must follow the order of the Standard enumerators, which callers pass as plain
// integers.
log4cxx::LevelPtr StandardLevel(int which) {
  switch (which) {
    case 0:
      return log4cxx::Level::getAll();
    case 1:
      return log4cxx::Level::getFatal();
    case 2:
      return log4cxx::Level::getError();
    case 3:
      return log4cxx::Level::getWarn();
    case 4:
      return log4cxx::Level::getInfo();
    case 5:
      return log4cxx::Level::getDebug();
    // Serves kOff; an enumerator added without a case of its own would also turn into OFF.
    default:
      return log4cxx::Level::getOff();
  }
}

// The caller receives the object's single reference. Callers check both pointers beforehand.
nsresult NewLevelObject(const log4cxx::LevelPtr& level, nsILog4Level** result) {
  RefPtr<nsLog4Level> object = new nsLog4Level(level);
  object.forget(result);
  return NS_OK;
}

}  // namespace

nsresult nsLog4LevelUtil::GetStandard(Standard which, nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // Covers lookup and creation together; otherwise two threads could each make an object for the
  // same level.
  std::lock_guard<std::mutex> guard(mCacheLock);
  nsCOMPtr<nsILog4Level>& entry = mCache[which];
  // An entry whose creation failed stays empty, so the next call tries again.
  if (!entry) {
    try {
      entry = new nsLog4Level(StandardLevel(which));
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // A second reference for the caller: calling forget on the entry itself would empty the cache.
  nsCOMPtr<nsILog4Level> result = entry;
  result.forget(aResult);
  return NS_OK;
}

// The number alone decides. 30000 matches at the fourth step (kWarn) and gives the cached WARN
// object; TRACE (5000) matches none of the seven and gets a new object. A custom fallback level
// numbered 30000 also comes back as the standard WARN, without its own name.
nsresult nsLog4LevelUtil::ObjectFor(const log4cxx::LevelPtr& level, nsILog4Level** aResult) {
  if (!level) return NS_ERROR_FAILURE;
  const int value = level->toInt();
  for (int which = kAll; which < kStandardCount; ++which) {
    if (StandardLevel(which)->toInt() == value)
      return GetStandard(static_cast<Standard>(which), aResult);
  }
  return NewLevelObject(level, aResult);
}

NS_IMETHODIMP nsLog4LevelUtil::NewLevel(int32_t aValue, const char* aName,
                                        int32_t aSyslogEquivalent, nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  try {
    // Not registered with log4cxx: conversions by name will not find it.
    auto level = std::make_shared<log4cxx::Level>(aValue, log4cxx::LogString(aName ? aName : ""),
                                                  aSyslogEquivalent);
    // Bypasses ObjectFor on purpose of keeping the given name and syslog value, even when the
    // number equals that of a standard level.
    return NewLevelObject(level, aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

// The null check for these getters is in GetStandard.
NS_IMETHODIMP nsLog4LevelUtil::GetALL(nsILog4Level** r) { return GetStandard(kAll, r); }
NS_IMETHODIMP nsLog4LevelUtil::GetFATAL(nsILog4Level** r) { return GetStandard(kFatal, r); }
NS_IMETHODIMP nsLog4LevelUtil::GetERROR(nsILog4Level** r) { return GetStandard(kError, r); }
NS_IMETHODIMP nsLog4LevelUtil::GetWARN(nsILog4Level** r) { return GetStandard(kWarn, r); }
NS_IMETHODIMP nsLog4LevelUtil::GetINFO(nsILog4Level** r) { return GetStandard(kInfo, r); }
NS_IMETHODIMP nsLog4LevelUtil::GetDEBUG(nsILog4Level** r) { return GetStandard(kDebug, r); }
NS_IMETHODIMP nsLog4LevelUtil::GetOFF(nsILog4Level** r) { return GetStandard(kOff, r); }

// The second spelling returns the same cached object as the first.
NS_IMETHODIMP nsLog4LevelUtil::GetAll(nsILog4Level** r) { return GetALL(r); }
NS_IMETHODIMP nsLog4LevelUtil::GetFatal(nsILog4Level** r) { return GetFATAL(r); }
NS_IMETHODIMP nsLog4LevelUtil::GetError(nsILog4Level** r) { return GetERROR(r); }
NS_IMETHODIMP nsLog4LevelUtil::GetWarn(nsILog4Level** r) { return GetWARN(r); }
NS_IMETHODIMP nsLog4LevelUtil::GetInfo(nsILog4Level** r) { return GetINFO(r); }
NS_IMETHODIMP nsLog4LevelUtil::GetDebug(nsILog4Level** r) { return GetDEBUG(r); }
NS_IMETHODIMP nsLog4LevelUtil::GetOff(nsILog4Level** r) { return GetOFF(r); }

NS_IMETHODIMP nsLog4LevelUtil::ToLevel(const char* aName, nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  try {
    // log4cxx ignores case here, so "warn" gives WARN, and answers DEBUG for a name it does not
    // know.
    return ObjectFor(log4cxx::Level::toLevelLS(aName ? aName : ""), aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsLog4LevelUtil::ToLevelInt(int32_t aValue, nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  try {
    // Numbers are matched exactly and not rounded to a neighbour: 30000 gives WARN, while 35000 is
    // unknown and gives DEBUG.
    return ObjectFor(log4cxx::Level::toLevel(aValue), aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsLog4LevelUtil::ToLevelIntDefault(int32_t aValue, nsILog4Level* aDefault,
                                                 nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  log4cxx::LevelPtr fallback = NativeLevelOf(aDefault);
  // The fallback is required even if the number turns out to be known, because it is checked
  // before the lookup.
  if (!fallback) return NS_ERROR_INVALID_ARG;
  try {
    return ObjectFor(log4cxx::Level::toLevel(aValue, fallback), aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsLog4LevelUtil::ToLevelDefault(const char* aName, nsILog4Level* aDefault,
                                              nsILog4Level** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  log4cxx::LevelPtr fallback = NativeLevelOf(aDefault);
  if (!fallback) return NS_ERROR_INVALID_ARG;
  try {
    // An unknown name gives the fallback. It too passes through ObjectFor, so the caller may get a
    // different object from the one passed as aDefault, though with the same number.
    return ObjectFor(log4cxx::Level::toLevelLS(aName ? aName : "", fallback), aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

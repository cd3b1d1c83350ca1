/*
 * Holds one source location as a log4cxx object and lets callers read, clear or replace it.
 * log4cxx keeps only pointers to the texts, so their lifetime matters: the three-argument
 * constructor points at the record's own copies, while Init points straight at the caller's texts.
 * The text and line getters work on the current location and answer NS_ERROR_FAILURE once a failed
 * Init has dropped it; a later Init that succeeds brings it back.
 */
#include "loggers/nsLog4LocationInfo.h"

#include <exception>

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsMemory.h"
#include "vemto/ClassInfo.h"

namespace {

constexpr const char* kNone = "none";

std::unique_ptr<log4cxx::spi::LocationInfo> MakeLocation(const char* file, const char* function,
                                                         int32_t line) {
  return std::make_unique<log4cxx::spi::LocationInfo>(
      file, log4cxx::spi::LocationInfo::calcShortFileName(file), function, line);
}

nsresult CopyOut(const char* text, char** result) {
  *result = NS_strdup(text ? text : "");
  return *result ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

}  // namespace

NS_IMPL_CLASSINFO(nsLog4LocationInfo, "Log4LocationInfo", 0, NS_LOG4LOCATIONINFO_CID,
                  nsILog4LocationInfo)
NS_IMPL_ISUPPORTS_CI(nsLog4LocationInfo, nsILog4LocationInfo)

nsLog4LocationInfo::nsLog4LocationInfo() : mLocation(MakeLocation(kNone, kNone, -1)) {}

// Members are initialised in the order the class declares them, copies first, so the pointers
// given to MakeLocation refer to finished strings. Declaring mLocation ahead of them would break
// that.
nsLog4LocationInfo::nsLog4LocationInfo(const char* file, const char* function, int32_t line)
    : mFileCopy(file ? file : ""),
      mFunctionCopy(function ? function : ""),
      mLocation(MakeLocation(mFileCopy.c_str(), mFunctionCopy.c_str(), line)) {}

// Lends the pointer: the record stays the owner, and the next successful Init frees the old
// location. After a failed Init the answer is null with NS_OK, so test the pointer as well as the
// result.
NS_IMETHODIMP nsLog4LocationInfo::GetNative(log4cxx::spi::LocationInfo** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mLocation.get();
  return NS_OK;
}

NS_IMETHODIMP nsLog4LocationInfo::GetFileName(char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLocation) return NS_ERROR_FAILURE;
  try {
    return CopyOut(mLocation->getFileName(), aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsLog4LocationInfo::GetMethodName(char** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLocation) return NS_ERROR_FAILURE;
  try {
    return CopyOut(mLocation->getMethodName().c_str(), aResult);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

NS_IMETHODIMP nsLog4LocationInfo::GetLineNumber(int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (!mLocation) return NS_ERROR_FAILURE;
  *aResult = mLocation->getLineNumber();
  return NS_OK;
}

NS_IMETHODIMP nsLog4LocationInfo::Clear() {
  if (!mLocation) return NS_ERROR_FAILURE;
  mLocation->clear();
  return NS_OK;
}

// No copy is made: both texts must stay alive as long as the location uses them, as literals do.
NS_IMETHODIMP nsLog4LocationInfo::Init(const char* aFile, const char* aFunction, int32_t aLine) {
  // log4cxx would read through a null text later, far from the mistake.
  if (!aFile || !aFunction) return NS_ERROR_INVALID_ARG;
  try {
    mLocation = MakeLocation(aFile, aFunction, aLine);
  } catch (const std::exception&) {
    mLocation.reset();
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4LocationInfo::NewLocationInfo(const char* aFile, const char* aFunction,
                                                  int32_t aLine, nsILog4LocationInfo** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  RefPtr<nsLog4LocationInfo> record = new nsLog4LocationInfo(aFile, aFunction, aLine);
  record.forget(aResult);
  return NS_OK;
}
